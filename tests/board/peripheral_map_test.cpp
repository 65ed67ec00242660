// The bus's lookup of the model at an address: the first model in lookup
// order wins where two overlap, edges are exact to the byte, gaps answer
// nothing, and the cache of answers never answers for another address.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "machine.h"
#include "peripheral_map.h"

namespace lockin::board {
namespace {

// A window without registers: the map needs only its name and range.
class Span : public Peripheral {
 public:
  Span(Machine& machine, const char* name, uint32_t base, uint32_t size)
      : Peripheral(machine, name, base, size, {}, {}) {}
};

std::string NameAt(const PeripheralMap& map, uint32_t address) {
  const Peripheral* p = map.Find(address);
  return p ? p->Name() : "-";
}

TEST(PeripheralMap, FirstModelInLookupOrderAnswersToTheByte) {
  Machine machine;
  Span systick(machine, "SYSTICK", 0xE000E010, 0x10);
  Span scs(machine, "SCS", 0xE000E000, 0x1000);
  Span a(machine, "A", 0x40000000, 0x400);
  Span b(machine, "B", 0x40000400, 0x400);
  Span top(machine, "TOP", 0xFFFFFC00, 0x400);  // ends at 2^32
  Span odd(machine, "ODD", 0x50000001, 0x2);     // edges on no word boundary

  struct Case {
    uint32_t address;
    const char* name;
    const char* without_odd = nullptr;  // when ODD is not on the map, if it differs
  };
  const Case cases[] = {
      {0x00000000, "-"},   {0x3FFFFFFF, "-"},      {0x40000000, "A"},   {0x400003FF, "A"},
      {0x40000400, "B"},   {0x400007FF, "B"},      {0x40000800, "-"},   {0xE000DFFF, "-"},
      {0xE000E000, "SCS"}, {0xE000E00F, "SCS"},    {0xE000E010, "SYSTICK"},
      {0xE000E01F, "SYSTICK"}, {0xE000E020, "SCS"}, {0xE000EFFF, "SCS"}, {0xE000F000, "-"},
      {0xFFFFFBFF, "-"},   {0xFFFFFC00, "TOP"},    {0xFFFFFFFF, "TOP"},
      {0x50000000, "-"},   {0x50000001, "ODD", "-"}, {0x50000002, "ODD", "-"},
      {0x50000003, "-"},
  };
  // With ODD the map's answers are cached by byte, without it by 16 bytes
  // (SysTick's edges). Forward, backward and each case right after every
  // other one: a cached answer is tried from every interval, and cases
  // that share a cache slot follow each other.
  for (const bool with_odd : {true, false}) {
    SCOPED_TRACE(with_odd ? "with ODD" : "without ODD");
    PeripheralMap map;
    std::vector<Peripheral*> models = {&systick, &scs, &a, &b, &top};
    if (with_odd) models.push_back(&odd);
    map.Build(models);
    EXPECT_EQ(map.BuiltFrom(), models.size());
    auto expected = [&](const Case& c) {
      return std::string(!with_odd && c.without_odd ? c.without_odd : c.name);
    };
    for (const Case& c : cases) EXPECT_EQ(NameAt(map, c.address), expected(c)) << std::hex << c.address;
    for (size_t i = std::size(cases); i-- > 0;) {
      EXPECT_EQ(NameAt(map, cases[i].address), expected(cases[i])) << std::hex << cases[i].address;
    }
    for (const Case& before : cases) {
      for (const Case& c : cases) {
        NameAt(map, before.address);
        ASSERT_EQ(NameAt(map, c.address), expected(c))
            << std::hex << c.address << " after " << before.address;
      }
    }
  }

  // Listed first, the SCS covers SysTick's registers too.
  PeripheralMap scs_first;
  scs_first.Build({&scs, &systick});
  EXPECT_EQ(NameAt(scs_first, 0xE000E010), "SCS");
  EXPECT_EQ(NameAt(scs_first, 0xE000E01F), "SCS");
  // Built again from more models, the new one answers.
  scs_first.Build({&scs, &systick, &a});
  EXPECT_EQ(scs_first.BuiltFrom(), 3u);
  EXPECT_EQ(NameAt(scs_first, 0x40000000), "A");
}

}  // namespace
}  // namespace lockin::board
