// A named bit field of a register, declared once with its place: the
// models read and set their settings through it, and the trace and the
// reports of settings without a model name it ("ADC1.CR1.RES = 2").
//
//   constexpr Field kRes{"RES", 24, 2};
//   kRes.Of(cr1)          // the field's value
//   kRes.In(2)            // 2 in the field's place
//   kRes.Mask()           // its bits
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace lockin::board {

struct Field {
  const char* name = "";
  uint8_t shift = 0;
  uint8_t width = 1;

  constexpr uint32_t Mask() const {
    return (width >= 32 ? ~0u : (1u << width) - 1) << shift;
  }
  constexpr uint32_t Of(uint32_t word) const { return (word & Mask()) >> shift; }
  constexpr uint32_t In(uint32_t value) const { return (value << shift) & Mask(); }
  constexpr bool Set(uint32_t word) const { return (word & Mask()) != 0; }
  // `word` with the field replaced by `value`.
  constexpr uint32_t With(uint32_t word, uint32_t value) const {
    return (word & ~Mask()) | In(value);
  }
};

using Fields = std::span<const Field>;

// The bits of several fields.
constexpr uint32_t MaskOf(std::initializer_list<Field> fields) {
  uint32_t mask = 0;
  for (const Field& f : fields) mask |= f.Mask();
  return mask;
}
constexpr uint32_t MaskOf(Fields fields) {
  uint32_t mask = 0;
  for (const Field& f : fields) mask |= f.Mask();
  return mask;
}

// "RES = 2, SCAN = 1": the fields of `fields` that hold any of `bits`,
// with their values in `word`; bits that no field holds follow as
// "bits 0x…". Empty when `bits` is 0.
std::string DescribeFields(Fields fields, uint32_t word, uint32_t bits);

}  // namespace lockin::board
