#include "thumb.h"

#include <bit>

namespace lockin::board {

namespace {

uint32_t AlignedPc(uint32_t address) { return (address + 4) & ~3u; }

void SetLoad(Op& in, int base, int32_t offset, uint8_t cycles = 2) {
  in.is_load = true;
  in.mem.base = static_cast<int8_t>(base);
  in.mem.offset = offset;
  in.cycles = cycles;
}

void SetStore(Op& in, int base, int32_t offset, uint8_t cycles = 2) {
  in.is_store = true;
  in.mem.base = static_cast<int8_t>(base);
  in.mem.offset = offset;
  in.cycles = cycles;
}

void SetBranch(Op& in) { in.is_branch = true; }

void Decode16(Op& in, uint16_t hw) {
  const uint32_t a = in.address;
  if ((hw >> 11) == 0b01001) {  // LDR (literal)
    in.literal_address = AlignedPc(a) + (hw & 0xFFu) * 4;
    SetLoad(in, 15, static_cast<int32_t>(in.literal_address - AlignedPc(a)));
  } else if ((hw >> 12) == 0b0101) {  // load/store register offset
    const uint32_t op = (hw >> 9) & 7;
    in.mem.index = static_cast<int8_t>((hw >> 6) & 7);
    if (op <= 2) SetStore(in, (hw >> 3) & 7, 0);
    else SetLoad(in, (hw >> 3) & 7, 0);
  } else if ((hw >> 13) == 0b011) {  // STR/LDR/STRB/LDRB immediate
    const bool byte = (hw >> 12) & 1;
    const int32_t off = static_cast<int32_t>(((hw >> 6) & 0x1F) * (byte ? 1 : 4));
    if ((hw >> 11) & 1) SetLoad(in, (hw >> 3) & 7, off);
    else SetStore(in, (hw >> 3) & 7, off);
  } else if ((hw >> 12) == 0b1000) {  // STRH/LDRH immediate
    const int32_t off = static_cast<int32_t>(((hw >> 6) & 0x1F) * 2);
    if ((hw >> 11) & 1) SetLoad(in, (hw >> 3) & 7, off);
    else SetStore(in, (hw >> 3) & 7, off);
  } else if ((hw >> 12) == 0b1001) {  // SP-relative
    const int32_t off = static_cast<int32_t>((hw & 0xFF) * 4);
    if ((hw >> 11) & 1) SetLoad(in, 13, off);
    else SetStore(in, 13, off);
  } else if ((hw >> 10) == 0b010001) {  // special data processing, BX/BLX
    const uint32_t op = (hw >> 8) & 3;
    if (op == 3) {
      SetBranch(in);
    } else if (op != 1) {
      const uint32_t rd = (hw & 7) | ((hw >> 4) & 8);
      if (rd == 15) SetBranch(in);
    }
  } else if ((hw >> 12) == 0b1011) {  // miscellaneous
    if ((hw & 0xF500) == 0xB100) {  // CBZ/CBNZ
      SetBranch(in);
    } else if ((hw & 0xFE00) == 0xB400) {  // PUSH
      const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0x1FFu));
      SetStore(in, 13, 0, static_cast<uint8_t>(1 + n));
      in.mem.decrement_before = true;
      in.mem.count = static_cast<uint8_t>(n);
    } else if ((hw & 0xFE00) == 0xBC00) {  // POP
      const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0x1FFu));
      SetLoad(in, 13, 0, static_cast<uint8_t>(1 + n));
      in.mem.count = static_cast<uint8_t>(n);
      if (hw & 0x100) SetBranch(in);
    }
  } else if ((hw >> 12) == 0b1100) {  // STM/LDM
    const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0xFFu));
    if ((hw >> 11) & 1) SetLoad(in, (hw >> 8) & 7, 0, static_cast<uint8_t>(1 + n));
    else SetStore(in, (hw >> 8) & 7, 0, static_cast<uint8_t>(1 + n));
    in.mem.count = static_cast<uint8_t>(n);
  } else if ((hw >> 12) == 0b1101) {  // conditional branch, UDF, SVC
    const uint32_t cond = (hw >> 8) & 0xF;
    if (cond < 0xE) SetBranch(in);
  } else if ((hw >> 11) == 0b11100) {  // B
    SetBranch(in);
  }
}

// Single loads and stores, 32-bit encodings with op1 = 11.
void DecodeLoadStoreSingle(Op& in, uint16_t hw1, uint16_t hw2, bool load) {
  const int rn = hw1 & 0xF;
  const int rt = (hw2 >> 12) & 0xF;
  if (rn == 15) {  // literal
    if (!load) return;
    const int32_t imm = hw2 & 0xFFF;
    const bool up = (hw1 >> 7) & 1;
    in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(up ? imm : -imm);
    SetLoad(in, 15, up ? imm : -imm);
  } else if ((hw1 >> 7) & 1) {  // imm12
    if (load) SetLoad(in, rn, hw2 & 0xFFF);
    else SetStore(in, rn, hw2 & 0xFFF);
  } else if ((hw2 >> 11) & 1) {  // imm8 with P/U/W
    const int32_t imm = hw2 & 0xFF;
    const bool p = (hw2 >> 10) & 1, u = (hw2 >> 9) & 1;
    const int32_t off = u ? imm : -imm;
    if (load) SetLoad(in, rn, p ? off : 0);
    else SetStore(in, rn, p ? off : 0);
    in.mem.post_indexed = !p;
  } else {  // register offset
    if (load) SetLoad(in, rn, 0);
    else SetStore(in, rn, 0);
    in.mem.index = static_cast<int8_t>(hw2 & 0xF);
    in.mem.shift = static_cast<uint8_t>((hw2 >> 4) & 3);
  }
  const uint32_t size_bits = (hw1 >> 5) & 3;
  if (load && rt == 15) {
    if (size_bits == 2) {
      SetBranch(in);
    } else {  // PLD/PLI: a hint, no data read
      in.is_load = false;
      in.cycles = 1;
    }
  }
}

void DecodeCoprocessor(Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t coproc = (hw2 >> 8) & 0xF;
  if (coproc != 10 && coproc != 11) return;  // no such coprocessor here
  in.is_fp = true;
  if ((hw1 & 0xEFE0) == 0xEC40) {  // 64-bit core <-> FP transfers
    in.cycles = 2;
  } else if ((hw1 & 0xEE00) == 0xEC00) {  // extension load/store
    const bool p = (hw1 >> 8) & 1, u = (hw1 >> 7) & 1, w = (hw1 >> 5) & 1;
    const bool l = (hw1 >> 4) & 1;
    const int rn = hw1 & 0xF;
    const uint32_t imm8 = hw2 & 0xFF;
    if (p && !w) {  // VLDR/VSTR
      const int32_t off = static_cast<int32_t>(imm8 * 4) * (u ? 1 : -1);
      if (l) SetLoad(in, rn, off);
      else SetStore(in, rn, off);
      in.mem.count = coproc == 11 ? 2 : 1;
      in.mem.bytes = coproc == 11 ? 8 : 4;
      if (l && rn == 15) in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(off);
    } else {  // VLDM/VSTM/VPUSH/VPOP
      if (l) SetLoad(in, rn, 0, static_cast<uint8_t>(1 + imm8));
      else SetStore(in, rn, 0, static_cast<uint8_t>(1 + imm8));
      in.mem.count = static_cast<uint8_t>(imm8);
      in.mem.bytes = coproc == 11 && imm8 % 2 == 0 ? 8 : 4;
      in.mem.decrement_before = p;
    }
  } else if ((hw1 & 0xEF00) == 0xEE00) {
    if (hw2 & 0x10) {  // register transfer, VMRS/VMSR
      in.cycles = 1;
    } else {  // data processing
      const uint32_t opc1 = (hw1 >> 4) & 0xB;
      switch (opc1) {
        case 0b0000: case 0b0001: case 0b1001: case 0b1010:
          in.cycles = 3;  // multiply-accumulate and fused forms
          break;
        case 0b1000:
          in.cycles = 14;  // VDIV
          break;
        case 0b1011:
          // VSQRT: opc2 = 0001, opc3 = 11.
          in.cycles = ((hw1 & 0xF) == 1 && ((hw2 >> 6) & 3) == 3) ? 14 : 1;
          break;
        default:
          in.cycles = 1;
      }
    }
  }
}

// Load/store multiple, dual, exclusive, table branch; coprocessor.
void DecodeMultiple32(Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t op2 = (hw1 >> 4) & 0x7F;
  {
    if ((op2 & 0x64) == 0x00) {  // load/store multiple
      const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(hw2)));
      const bool l = (hw1 >> 4) & 1;
      const bool db = ((hw1 >> 7) & 3) == 2;
      if (l) SetLoad(in, hw1 & 0xF, 0, static_cast<uint8_t>(1 + n));
      else SetStore(in, hw1 & 0xF, 0, static_cast<uint8_t>(1 + n));
      in.mem.count = static_cast<uint8_t>(n);
      in.mem.decrement_before = db;
      if (l && (hw2 & 0x8000)) SetBranch(in);
    } else if ((op2 & 0x64) == 0x04) {  // dual, exclusive, table branch
      if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // TBB/TBH
        SetLoad(in, hw1 & 0xF, 0, 2);
        in.mem.table_branch = true;
        in.mem.index = static_cast<int8_t>(hw2 & 0xF);
        in.mem.shift = (hw2 & 0x10) ? 1 : 0;
        SetBranch(in);
      } else if (hw1 & 0x0120) {  // LDRD/STRD immediate
        const bool p = (hw1 >> 8) & 1, u = (hw1 >> 7) & 1;
        const int32_t off = static_cast<int32_t>((hw2 & 0xFF) * 4) * (u ? 1 : -1);
        const int rn = hw1 & 0xF;
        if ((hw1 >> 4) & 1) SetLoad(in, rn, p ? off : 0, 3);
        else SetStore(in, rn, p ? off : 0, 3);
        in.mem.post_indexed = !p;
        in.mem.count = 2;
        if (rn == 15) in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(off);
      } else {  // exclusives
        const int32_t off = (hw1 & 0xFFF0) == 0xE850 || (hw1 & 0xFFF0) == 0xE840
                                ? static_cast<int32_t>((hw2 & 0xFF) * 4)
                                : 0;
        if ((hw1 >> 4) & 1) SetLoad(in, hw1 & 0xF, off);
        else SetStore(in, hw1 & 0xF, off);
      }
    } else if (op2 & 0x40) {
      DecodeCoprocessor(in, hw1, hw2);
    }
  }
}

void Decode32(Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t op1 = (hw1 >> 11) & 3;
  const uint32_t op2 = (hw1 >> 4) & 0x7F;
  if (op1 == 1) {
    DecodeMultiple32(in, hw1, hw2);
  } else if (op1 == 2) {
    if (hw2 & 0x8000) {
      const uint32_t kind = hw2 & 0x5000;
      if (kind == 0x5000 || kind == 0x1000) {
        SetBranch(in);  // BL, B.W
      } else if (kind == 0x0000) {
        const uint32_t cond = (hw1 >> 6) & 0xF;
        if (cond < 0xE) {
          SetBranch(in);
        } else if ((hw1 & 0xFFF0) == 0xF3B0) {
          in.cycles = 3;  // DSB/DMB/ISB
        }
      }
    }
  } else if (op1 == 3) {
    if ((op2 & 0x71) == 0x00) {
      DecodeLoadStoreSingle(in, hw1, hw2, false);
    } else if ((op2 & 0x67) == 0x01 || (op2 & 0x67) == 0x03 || (op2 & 0x67) == 0x05) {
      DecodeLoadStoreSingle(in, hw1, hw2, true);
    } else if ((op2 & 0x78) == 0x38) {
      if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0) == 0xF0) in.cycles = 7;  // SDIV/UDIV
    } else if (op2 & 0x40) {
      DecodeCoprocessor(in, hw1, hw2);
    }
  }
}

// Register use, for the idle skipper's liveness. Each case states every
// register the instruction may read and only the registers it always writes;
// anything else keeps the unclassified default (reads everything).
constexpr uint32_t R(uint32_t n) { return 1u << n; }
// A register field where 15 means none (a compare's Rd, MOV's Rn, MUL's Ra).
constexpr uint32_t Opt(uint32_t n) { return n == 15 ? 0 : R(n); }

void Uses(Op& in, uint32_t reads, uint32_t writes, bool flags = false) {
  in.reads = static_cast<uint16_t>(reads);
  in.writes = static_cast<uint16_t>(writes);
  in.reads_flags = flags;
}

void Registers16(Op& in, uint16_t hw) {
  const uint32_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, lo8 = (hw >> 8) & 7;
  const bool load = (hw >> 11) & 1;
  switch (hw >> 11) {
    case 0b00000: case 0b00001: case 0b00010:  // LSL/LSR/ASR immediate
      return Uses(in, R(lo3), R(lo0));
    case 0b00011:  // ADD/SUB register or 3-bit immediate
      return Uses(in, R(lo3) | ((hw & 0x400) ? 0 : R(lo6)), R(lo0));
    case 0b00100: return Uses(in, 0, R(lo8));       // MOV immediate
    case 0b00101: return Uses(in, R(lo8), 0);       // CMP immediate
    case 0b00110: case 0b00111: return Uses(in, R(lo8), R(lo8));  // ADD/SUB immediate
    case 0b01000:
      if (!(hw & 0x400)) {  // data processing: ADC and SBC read the carry
        const uint32_t op = (hw >> 6) & 0xF;
        const bool compare = op == 0b1000 || op == 0b1010 || op == 0b1011;  // TST CMP CMN
        return Uses(in, R(lo0) | R(lo3), compare ? 0 : R(lo0), op == 0b0101 || op == 0b0110);
      } else {  // ADD/CMP/MOV with high registers, BX/BLX
        const uint32_t rm = (hw >> 3) & 0xF, rdn = (hw & 7) | ((hw >> 4) & 8);
        switch ((hw >> 8) & 3) {
          case 0: return Uses(in, R(rdn) | R(rm), R(rdn));
          case 1: return Uses(in, R(rdn) | R(rm), 0);
          case 2: return Uses(in, R(rm), R(rdn));
          default: return Uses(in, R(rm), (hw & 0x80) ? R(14) : 0);
        }
      }
    case 0b01001: return Uses(in, R(15), R(lo8));  // LDR literal
    case 0b01010: case 0b01011:  // register offset: STR, STRH, STRB, then loads
      if (((hw >> 9) & 7) <= 2) return Uses(in, R(lo0) | R(lo3) | R(lo6), 0);
      return Uses(in, R(lo3) | R(lo6), R(lo0));
    case 0b01100: case 0b01101: case 0b01110: case 0b01111:
    case 0b10000: case 0b10001:  // word, byte, halfword immediate offset
      return load ? Uses(in, R(lo3), R(lo0)) : Uses(in, R(lo3) | R(lo0), 0);
    case 0b10010: case 0b10011:  // SP-relative
      return load ? Uses(in, R(13), R(lo8)) : Uses(in, R(13) | R(lo8), 0);
    case 0b10100: return Uses(in, R(15), R(lo8));  // ADR
    case 0b10101: return Uses(in, R(13), R(lo8));  // ADD rd, SP, #imm
    case 0b10110: case 0b10111: {  // miscellaneous
      const uint32_t list = hw & 0xFF;
      if ((hw & 0xFF00) == 0xB000) return Uses(in, R(13), R(13));  // ADD/SUB SP
      if ((hw & 0xF500) == 0xB100) return Uses(in, R(lo0), 0);     // CBZ/CBNZ
      if ((hw & 0xFF00) == 0xB200) return Uses(in, R(lo3), R(lo0));  // SXTH SXTB UXTH UXTB
      if ((hw & 0xFE00) == 0xB400) return Uses(in, R(13) | list | ((hw & 0x100) ? R(14) : 0), R(13));
      if ((hw & 0xFE00) == 0xBC00) return Uses(in, R(13), R(13) | list | ((hw & 0x100) ? R(15) : 0));
      if ((hw & 0xFF00) == 0xBA00 && ((hw >> 6) & 3) != 2) return Uses(in, R(lo3), R(lo0));  // REV
      if ((hw & 0xFF00) == 0xBF00) return Uses(in, 0, 0, (hw & 0xF) != 0);  // IT reads the flags; hints
      return;  // CPS, BKPT and the rest
    }
    case 0b11000:  // STM: always writes the base back
      return Uses(in, R(lo8) | (hw & 0xFFu), R(lo8));
    case 0b11001:  // LDM: the base written back or loaded
      return Uses(in, R(lo8), R(lo8) | (hw & 0xFFu));
    case 0b11010: case 0b11011:  // conditional branch; UDF and SVC left
      if (((hw >> 8) & 0xF) < 0xE) Uses(in, 0, 0, true);
      return;
    case 0b11100: return Uses(in, 0, 0);  // B
    default: return;
  }
}

// Data processing with immediates, branches and miscellaneous control.
void RegistersImmediate32(Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF;
  if (!(hw2 & 0x8000)) {
    if (!(hw1 & 0x0200)) {  // modified immediate
      const uint32_t op = (hw1 >> 5) & 0xF;
      if (op == 5 || op == 6 || op == 7 || op == 9 || op == 12 || op == 15) return;
      return Uses(in, Opt(rn), Opt(rd), op == 10 || op == 11);  // ADC, SBC read the carry
    }
    switch ((hw1 >> 4) & 0x1F) {  // plain binary immediate
      case 0x04: return Uses(in, 0, R(rd));              // MOVW
      case 0x0C: return Uses(in, R(rd), R(rd));                 // MOVT keeps the low half
      case 0x16: return Uses(in, Opt(rn) | R(rd), R(rd));       // BFI, BFC
      case 0x00: case 0x0A: case 0x10: case 0x12: case 0x14: case 0x18: case 0x1A: case 0x1C:
        return Uses(in, R(rn), R(rd));  // ADDW SUBW SSAT USAT SBFX UBFX
      default: return;
    }
  }
  const uint32_t kind = hw2 & 0x5000;  // branches and miscellaneous control
  if (kind == 0x5000) return Uses(in, 0, R(14));  // BL
  if (kind == 0x1000) return Uses(in, 0, 0);      // B.W
  if (kind != 0) return;
  if (((hw1 >> 6) & 0xF) < 0xE) return Uses(in, 0, 0, true);  // B<cond>.W
  if ((hw1 & 0xFFF0) == 0xF3B0) return Uses(in, 0, 0);          // barriers
  if (hw1 == 0xF3AF && (hw2 & 0x0700) == 0) return Uses(in, 0, 0);  // hints; not CPS
  // MSR, MRS and the rest: not classified
}

void Registers32(Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rt = (hw2 >> 12) & 0xF, rd = (hw2 >> 8) & 0xF, rm = hw2 & 0xF;
  const bool w = (hw1 >> 5) & 1, l = (hw1 >> 4) & 1;
  if ((hw1 & 0xF800) == 0xF000) return RegistersImmediate32(in, hw1, hw2);
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (IA, DB); SRS and RFE left
    const uint32_t mode = (hw1 >> 7) & 3;
    if (mode != 1 && mode != 2) return;
    if (l) return Uses(in, R(rn), hw2 | (w ? R(rn) : 0));
    return Uses(in, R(rn) | hw2, w ? R(rn) : 0);
  }
  if ((hw1 & 0xFE40) == 0xE840) {  // dual, table branch; exclusives left
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) return Uses(in, R(rn) | R(rm), 0);
    if (!(hw1 & 0x0120)) return;
    if (l) return Uses(in, R(rn), R(rt) | R(rd) | (w ? R(rn) : 0));
    return Uses(in, R(rn) | R(rt) | R(rd), w ? R(rn) : 0);
  }
  if ((hw1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
    const uint32_t op = (hw1 >> 5) & 0xF;
    if (op == 5 || op == 7 || op == 9 || op == 12 || op == 15) return;
    const uint32_t type = (hw2 >> 4) & 3, amount = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
    const bool rrx = type == 3 && amount == 0;
    return Uses(in, Opt(rn) | R(rm), Opt(rd), op == 10 || op == 11 || rrx);  // ADC SBC RRX: carry
  }
  if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores, PLD/PLI
    const bool load = (hw1 >> 4) & 1;
    if (!in.is_load && !in.is_store && !(load && rt == 15)) return;  // unallocated
    uint32_t reads = R(rn);
    if (rn != 15 && !((hw1 >> 7) & 1) && !((hw2 >> 11) & 1)) reads |= R(rm);  // register offset
    if (!load) return Uses(in, reads | R(rt), 0);
    return Uses(in, reads, in.is_load || in.is_branch ? R(rt) : 0);  // a hint writes nothing
  }
  if ((hw1 & 0xFF00) == 0xFA00) {  // register shifts, extends, SIMD, miscellaneous
    const bool shift = (hw1 & 0xFF80) == 0xFA00 && (hw2 & 0xF0F0) == 0xF000;
    const bool extend = (hw1 & 0xFF80) == 0xFA00 && (hw2 & 0xF080) == 0xF080;
    return Uses(in, Opt(rn) | R(rm), R(rd), !shift && !extend);  // SEL reads GE
  }
  if ((hw1 & 0xFF80) == 0xFB00) return Uses(in, R(rn) | R(rm) | Opt(rt), R(rd));  // MUL MLA ...
  if ((hw1 & 0xFF80) == 0xFB80) {  // long multiplies into RdLo, RdHi; divides into Rd
    return Uses(in, R(rn) | R(rm) | Opt(rt) | R(rd), Opt(rt) | R(rd));
  }
}


uint32_t ThumbExpandImm(uint32_t imm12) {
  const uint32_t b = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0: return b;
      case 1: return (b << 16) | b;
      case 2: return (b << 24) | (b << 8);
      default: return b * 0x01010101u;
    }
  }
  return std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(imm12 >> 7));
}

constexpr int8_t N(uint32_t n) { return static_cast<int8_t>(n); }

// rd = rn OP imm, or rd = rn OP (rm shifted) when rm >= 0.
Compute Imm(Alu alu, uint32_t rd, int rn, uint32_t imm) {
  return {alu, N(rd), static_cast<int8_t>(rn), -1, 0, 0, 0, 32, imm};
}
Compute Reg(Alu alu, uint32_t rd, int rn, uint32_t rm, uint32_t type = 0, uint32_t amount = 0) {
  return {alu, N(rd), static_cast<int8_t>(rn), N(rm), static_cast<uint8_t>(type),
          static_cast<uint8_t>(amount), 0, 32, 0};
}
Compute FieldOf(uint32_t rd, int rn, uint32_t rm, uint32_t lsb, uint32_t width,
                uint32_t rotation = 0) {
  return {Alu::kField, N(rd), static_cast<int8_t>(rn), N(rm), static_cast<uint8_t>(rotation ? 3 : 0),
          static_cast<uint8_t>(rotation), static_cast<uint8_t>(lsb), static_cast<uint8_t>(width), 0};
}

// The moves and arithmetic of the 16-bit encodings the value tracking follows.
Compute Compute16(const Op& in, uint16_t hw) {
  const uint32_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, lo8 = (hw >> 8) & 7,
                 imm5 = (hw >> 6) & 0x1F, imm8 = hw & 0xFFu, imm7 = (hw & 0x7Fu) * 4;
  switch (hw >> 11) {
    case 0b00000: case 0b00001: case 0b00010:  // LSL, LSR, ASR immediate
      return Reg(Alu::kMov, lo0, -1, lo3, (hw >> 11) & 3, imm5);
    case 0b00011: {  // ADD/SUB register or 3-bit immediate
      const Alu alu = (hw & 0x200) ? Alu::kSub : Alu::kAdd;
      return (hw & 0x400) ? Imm(alu, lo0, N(lo3), lo6) : Reg(alu, lo0, N(lo3), lo6);
    }
    case 0b00100: return Imm(Alu::kMov, lo8, -1, imm8);
    case 0b00110: return Imm(Alu::kAdd, lo8, N(lo8), imm8);
    case 0b00111: return Imm(Alu::kSub, lo8, N(lo8), imm8);
    case 0b01000: {  // ADD and MOV with high registers
      const uint32_t op = (hw >> 8) & 3, rm = (hw >> 3) & 0xF, rdn = (hw & 7) | ((hw >> 4) & 8);
      if (!(hw & 0x400) || op == 1 || op == 3 || rdn == 15 || rm == 15) return {};
      return op == 0 ? Reg(Alu::kAdd, rdn, N(rdn), rm) : Reg(Alu::kMov, rdn, -1, rm);
    }
    case 0b01001: return Imm(Alu::kLiteral, lo8, -1, 0);
    case 0b01010: case 0b01011: {  // register offset: LDRH 101, LDRB 110
      const uint32_t op = (hw >> 9) & 7;
      if (op != 5 && op != 6) return {};
      return Imm(Alu::kBounded, lo0, -1, op == 5 ? 0xFFFF : 0xFF);
    }
    case 0b01111: return Imm(Alu::kBounded, lo0, -1, 0xFF);    // LDRB immediate
    case 0b10001: return Imm(Alu::kBounded, lo0, -1, 0xFFFF);  // LDRH immediate
    case 0b10100: return Imm(Alu::kMov, lo8, -1, AlignedPc(in.address) + imm8 * 4);  // ADR
    case 0b10101: return Imm(Alu::kAdd, lo8, 13, imm8 * 4);  // ADD rd, SP, #imm
    case 0b10110: case 0b10111:
      if ((hw & 0xFF80) == 0xB000) return Imm(Alu::kAdd, 13, 13, imm7);
      if ((hw & 0xFF80) == 0xB080) return Imm(Alu::kSub, 13, 13, imm7);
      if ((hw & 0xFFC0) == 0xB280) return FieldOf(lo0, -1, lo3, 0, 16);  // UXTH
      if ((hw & 0xFFC0) == 0xB2C0) return FieldOf(lo0, -1, lo3, 0, 8);   // UXTB
      return {};
    default: return {};
  }
}

// Data processing with a shifted register or a modified immediate.
Compute ComputeDataProcessing(uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF, rm = hw2 & 0xF, op = (hw1 >> 5) & 0xF;
  if (rd == 15) return {};  // compares and tests write no register
  if ((hw1 & 0xFE00) == 0xEA00) {
    const uint32_t type = (hw2 >> 4) & 3, amount = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
    switch (op) {
      case 0: return Reg(Alu::kAnd, rd, N(rn), rm, type, amount);
      case 2: return rn == 15 ? Reg(Alu::kMov, rd, -1, rm, type, amount) : Compute{};  // MOV, shifts
      case 8: return Reg(Alu::kAdd, rd, N(rn), rm, type, amount);
      case 13: return Reg(Alu::kSub, rd, N(rn), rm, type, amount);
      default: return {};
    }
  }
  const uint32_t imm =
      ThumbExpandImm(((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF));
  switch (op) {
    case 0: return Imm(Alu::kAnd, rd, N(rn), imm);
    case 1: return Imm(Alu::kAnd, rd, N(rn), ~imm);  // BIC
    case 2: return rn == 15 ? Imm(Alu::kMov, rd, -1, imm) : Imm(Alu::kOrr, rd, N(rn), imm);
    case 3: return rn == 15 ? Imm(Alu::kMov, rd, -1, ~imm) : Compute{};  // MVN
    case 8: return Imm(Alu::kAdd, rd, N(rn), imm);
    case 13: return Imm(Alu::kSub, rd, N(rn), imm);
    default: return {};
  }
}

// Plain binary immediates: ADDW, SUBW, ADR, MOVW, MOVT, UBFX.
Compute ComputeBinaryImmediate(const Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF;
  const uint32_t imm12 = ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF);
  const uint32_t imm16 = (hw1 & 0xFu) << 12 | imm12;
  switch ((hw1 >> 4) & 0x1F) {
    case 0x00:
      return rn == 15 ? Imm(Alu::kMov, rd, -1, AlignedPc(in.address) + imm12)
                      : Imm(Alu::kAdd, rd, N(rn), imm12);
    case 0x0A:
      return rn == 15 ? Imm(Alu::kMov, rd, -1, AlignedPc(in.address) - imm12)
                      : Imm(Alu::kSub, rd, N(rn), imm12);
    case 0x04: return Imm(Alu::kMov, rd, -1, imm16);
    case 0x0C: return Imm(Alu::kMovt, rd, -1, imm16);
    case 0x1C:  // UBFX
      return FieldOf(rd, -1, rn, ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3), (hw2 & 0x1F) + 1u);
    default: return {};
  }
}

Compute Compute32(const Op& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF, rt = (hw2 >> 12) & 0xF;
  if ((hw1 & 0xFE00) == 0xEA00 || ((hw1 & 0xFA00) == 0xF000 && !(hw2 & 0x8000))) {
    return ComputeDataProcessing(hw1, hw2);
  }
  if ((hw1 & 0xFA00) == 0xF200 && !(hw2 & 0x8000)) return ComputeBinaryImmediate(in, hw1, hw2);
  if ((hw1 & 0xFF80) == 0xFA00 && (hw2 & 0xF080) == 0xF080) {  // extends
    const uint32_t op = (hw1 >> 4) & 7;
    if (op != 1 && op != 5) return {};  // the zero-extends only
    return FieldOf(rd, rn == 15 ? -1 : N(rn), hw2 & 0xF, 0, op == 1 ? 16 : 8, ((hw2 >> 4) & 3) * 8);
  }
  if ((hw1 & 0xFE00) == 0xF800 && in.is_load && !in.is_branch) {  // single loads
    const uint32_t size = (hw1 >> 5) & 3;
    if (!((hw1 >> 8) & 1) && size <= 1) return Imm(Alu::kBounded, rt, -1, size == 0 ? 0xFF : 0xFFFF);
    if ((hw1 & 0xFF7F) == 0xF85F) return Imm(Alu::kLiteral, rt, -1, 0);  // LDR (literal)
  }
  return {};
}

// The base a load or store writes back, and by how much it moves.
void Writeback(Op& in, uint16_t hw1, uint16_t hw2) {
  MemOperand& m = in.mem;
  if (m.base < 0 || m.base >= 15) return;
  const uint32_t span = 4u * m.count, base_bit = 1u << m.base;
  auto moved = [&](bool down, uint32_t by) {
    m.writeback = true;
    m.writeback_offset = down ? -static_cast<int32_t>(by) : static_cast<int32_t>(by);
  };
  if (in.size == 2) {
    if ((hw1 & 0xFE00) == 0xB400) moved(true, span);                         // PUSH
    if ((hw1 & 0xFE00) == 0xBC00 || (hw1 >> 11) == 0b11000) moved(false, span);  // POP, STM
    if ((hw1 >> 11) == 0b11001 && !(hw1 & base_bit)) moved(false, span);     // LDM
    return;
  }
  const bool w = (hw1 >> 5) & 1, bit7 = (hw1 >> 7) & 1;  // U, or a 12-bit offset
  if (in.is_fp) {  // VLDM/VSTM with writeback, VPUSH, VPOP
    if ((hw1 & 0xEFE0) != 0xEC40 && (hw1 & 0xEE00) == 0xEC00 && w) moved(m.decrement_before, span);
  } else if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM
    if (w && !((hw1 >> 4) & 1 && (hw2 & base_bit))) moved(m.decrement_before, span);
  } else if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120)) {  // LDRD/STRD
    if (w) moved(!bit7, (hw2 & 0xFFu) * 4);
  } else if ((hw1 & 0xFE00) == 0xF800 && !bit7 && ((hw2 >> 11) & 1)) {
    // Single loads and stores with an 8-bit offset: pre-indexed with
    // writeback, or post-indexed.
    const bool p = (hw2 >> 10) & 1, wb = (hw2 >> 8) & 1;
    if (wb || !p) moved(!((hw2 >> 9) & 1), hw2 & 0xFFu);
  }
}

Hint HintOf(uint32_t op) {
  switch (op) {
    case 0: return Hint::kNop;
    case 1: return Hint::kYield;
    case 2: return Hint::kWfe;
    case 3: return Hint::kWfi;
    case 4: return Hint::kSev;
    default: return Hint::kNone;
  }
}

// IT, the hints, and what may change the masks: CPS (16-bit; the 32-bit
// form is the A profile's, taken as one all the same) and MSR, whatever
// its SYSm.
void Control(Op& in, uint16_t hw1, uint16_t hw2) {
  if (in.size == 2) {
    if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) {
      in.it_count = static_cast<uint8_t>(4 - std::countr_zero(hw1 & 0xFu));
    } else if ((hw1 & 0xFF00) == 0xBF00) {
      in.hint = HintOf((hw1 >> 4) & 0xF);
    }
    in.writes_masks = (hw1 & 0xFFE0) == 0xB660;
    if (in.writes_masks) in.kind = OpKind::kSystem;
    return;
  }
  if (hw1 == 0xF3AF && (hw2 & 0x0700) != 0) in.writes_masks = true;
  if (hw1 == 0xF3AF && (hw2 & 0xFF00) == 0x8000) in.hint = HintOf(hw2 & 0xFF);
  if ((hw1 & 0xFFE0) == 0xF380) in.writes_masks = true;
  if ((hw1 & 0xFFF0) == 0xF3B0 && (hw2 & 0xD000) == 0x8000) in.kind = OpKind::kBarrier;
  if (in.writes_masks || ((hw1 & 0xFFE0) == 0xF3E0 && (hw2 & 0xD000) == 0x8000)) {
    in.kind = OpKind::kSystem;  // CPS, MSR, MRS
  }
}

// The core registers an FP instruction writes: VMOV to one or two core
// registers, VMRS.
uint16_t FpCoreWrites(uint16_t hw1, uint16_t hw2) {
  const uint32_t rt = (hw2 >> 12) & 0xF;
  if ((hw1 & 0xEFE0) == 0xEC40) {  // 64-bit core <-> FP transfers
    return (hw1 & 0x10) ? static_cast<uint16_t>((1u << rt) | (1u << (hw1 & 0xF))) : uint16_t{0};
  }
  if ((hw1 & 0xEF00) == 0xEE00 && (hw2 & 0x10) && (hw1 & 0x10)) {
    return static_cast<uint16_t>(1u << rt);
  }
  return 0;
}

OpKind KindOf(const Op& in) {
  if (in.is_fp) return OpKind::kFp;
  if (in.is_load) return OpKind::kLoad;
  if (in.is_store) return OpKind::kStore;
  if (in.is_branch) return OpKind::kBranch;
  if (in.it_count != 0) return OpKind::kIt;
  if (in.hint != Hint::kNone) return OpKind::kHint;
  if (in.kind != OpKind::kOther) return in.kind;
  return in.Classified() ? OpKind::kData : OpKind::kOther;
}

}  // namespace

Op Decode(uint32_t address, uint16_t hw1, uint16_t hw2) {
  Op in;
  in.address = address;
  const uint32_t top = hw1 >> 11;
  if (top == 0b11101 || top == 0b11110 || top == 0b11111) {
    in.size = 4;
    Decode32(in, hw1, hw2);
    if (in.is_fp) {
      in.fp_core_writes = FpCoreWrites(hw1, hw2);
    } else {
      Registers32(in, hw1, hw2);
      in.compute = Compute32(in, hw1, hw2);
    }
  } else {
    hw2 = 0;
    Decode16(in, hw1);
    Registers16(in, hw1);
    in.compute = Compute16(in, hw1);
  }
  Writeback(in, hw1, hw2);
  Control(in, hw1, hw2);
  in.kind = KindOf(in);
  return in;
}

RegisterSum AddressSum(const Op& in) {
  const MemOperand& m = in.mem;
  RegisterSum sum;
  // TBB and TBH read PC as their own address + 4; literals read it aligned.
  const uint32_t pc = m.table_branch ? in.address + 4 : AlignedPc(in.address);
  sum.base = m.base == 15 ? int8_t{-1} : m.base;
  sum.add = m.base == 15 ? pc : 0;
  if (m.decrement_before) {
    sum.add -= AccessSpan(in);
  } else if (m.index >= 0) {
    sum.index = m.index;
    sum.shift = m.shift;
  } else if (!m.post_indexed) {
    sum.add += static_cast<uint32_t>(m.offset);
  }
  return sum;
}

}  // namespace lockin::board
