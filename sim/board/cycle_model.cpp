/*
 * Turns raw Thumb halfwords into Instruction records and sums them into the BlockCost of one
 * block. DecodeInstruction picks the 16-bit or 32-bit path; on each path one decoder sets cost,
 * branch and memory access, and then a second sets the registers read and written. An encoding
 * that no case matches keeps the defaults of Instruction, which for registers means that it reads
 * everything. CostBlock decodes the block in order while a BlockValues follows what the registers
 * hold, so that a load's address form is known before the load itself is applied. Once all
 * instructions are in place, it derives from them the flash reads and the candidates for matching
 * loads and stores.
 */
#include "cycle_model.h"

#include <algorithm>
#include <bit>

#include "memory_map.h"

namespace lockin::board {

namespace {

// In Thumb state the PC reads as the instruction's address plus 4, and literal addressing rounds
// that down to a word: an instruction at 0x08000102 gives 0x08000104.
uint32_t AlignedPc(uint32_t address) { return (address + 4) & ~3u; }

// The default of 2 cycles is also what IsSingleLoadStore looks for, so a caller that passes
// another count takes the instruction out of load/store pairing. A base of 15 stands for the
// aligned PC.
void SetLoad(Instruction& in, int base, int32_t offset, uint8_t cycles = 2) {
  in.is_load = true;
  in.base_reg = static_cast<int8_t>(base);
  in.offset = offset;
  in.cycles = cycles;
}

void SetStore(Instruction& in, int base, int32_t offset, uint8_t cycles = 2) {
  in.is_store = true;
  in.base_reg = static_cast<int8_t>(base);
  in.offset = offset;
  in.cycles = cycles;
}

// Only marks the instruction and leaves its cycles alone, so the cost of refilling the pipeline is
// not part of the sum CostBlock makes.
void SetBranch(Instruction& in) { in.is_branch = true; }

// The tests compare leading bits and exclude one another. What matches none of them, such as plain
// data processing, keeps the default cost and is neither load, store nor branch.
void Decode16(Instruction& in, uint16_t hw) {
  const uint32_t a = in.address;
  if ((hw >> 11) == 0b01001) {  // LDR (literal)
    // For 0x4801 at 0x08000102 the aligned PC is 0x08000104 and the immediate is 1 word, so the
    // literal is at 0x08000108 and the offset kept is 4.
    in.literal_address = AlignedPc(a) + (hw & 0xFFu) * 4;
    SetLoad(in, 15, static_cast<int32_t>(in.literal_address - AlignedPc(a)));
  } else if ((hw >> 12) == 0b0101) {  // load/store register offset
    // Values 0 to 2 are STR, STRH and STRB; from 3 (LDRSB) up they are loads.
    const uint32_t op = (hw >> 9) & 7;
    in.index_reg = static_cast<int8_t>((hw >> 6) & 7);
    if (op <= 2) SetStore(in, (hw >> 3) & 7, 0);
    else SetLoad(in, (hw >> 3) & 7, 0);
  } else if ((hw >> 13) == 0b011) {  // STR/LDR/STRB/LDRB immediate
    // The 5-bit immediate counts units of the access size, so a field of 3 means offset 3 for a
    // byte and 12 for a word.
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
      // The top bit of the register number sits apart, in bit 7. For 0x4687 (MOV pc, r0) the low
      // bits give 7 and bit 7 adds 8, which makes 15: a write to the PC, hence a branch. CMP (op
      // 1) is left out above because it writes no register.
      const uint32_t rd = (hw & 7) | ((hw >> 4) & 8);
      if (rd == 15) SetBranch(in);
    }
  } else if ((hw >> 12) == 0b1011) {  // miscellaneous
    if ((hw & 0xF500) == 0xB100) {  // CBZ/CBNZ
      SetBranch(in);
    } else if ((hw & 0xFE00) == 0xB400) {  // PUSH
      // Bit 8 stands for LR and counts as one more word. PUSH {r4-r7, lr} is 0xB5F0, so n is 5 and
      // the cost 6 cycles.
      const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0x1FFu));
      SetStore(in, 13, 0, static_cast<uint8_t>(1 + n));
      // The words are stored below the old SP, so the range of the access has to be worked out
      // downwards from the base.
      in.decrement_before = true;
      in.multi_count = static_cast<uint8_t>(n);
    } else if ((hw & 0xFE00) == 0xBC00) {  // POP
      const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0x1FFu));
      SetLoad(in, 13, 0, static_cast<uint8_t>(1 + n));
      in.multi_count = static_cast<uint8_t>(n);
      // Here bit 8 is the PC: such a POP is a load and a branch at once.
      if (hw & 0x100) SetBranch(in);
    }
  } else if ((hw >> 12) == 0b1100) {  // STM/LDM
    const uint32_t n = static_cast<uint32_t>(std::popcount(hw & 0xFFu));
    if ((hw >> 11) & 1) SetLoad(in, (hw >> 8) & 7, 0, static_cast<uint8_t>(1 + n));
    else SetStore(in, (hw >> 8) & 7, 0, static_cast<uint8_t>(1 + n));
    in.multi_count = static_cast<uint8_t>(n);
  } else if ((hw >> 12) == 0b1101) {  // conditional branch, UDF, SVC
    const uint32_t cond = (hw >> 8) & 0xF;
    // Conditions 0xE and 0xF encode UDF and SVC, which are exceptions and not branches.
    if (cond < 0xE) SetBranch(in);
  } else if ((hw >> 11) == 0b11100) {  // B
    SetBranch(in);
  }
}

// Single loads and stores, 32-bit encodings with op1 = 11.
void DecodeLoadStoreSingle(Instruction& in, uint16_t hw1, uint16_t hw2, bool load) {
  const int rn = hw1 & 0xF;
  const int rt = (hw2 >> 12) & 0xF;
  if (rn == 15) {  // literal
    // A store relative to the PC has no valid encoding. Leaving before SetStore keeps it neither
    // load nor store, and Registers32 relies on that to leave it unclassified.
    if (!load) return;
    const int32_t imm = hw2 & 0xFFF;
    const bool up = (hw1 >> 7) & 1;
    // A negative offset converted to unsigned wraps, so the sum subtracts: with bit 7 clear and an
    // immediate of 8, the literal lies 8 bytes below the aligned PC.
    in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(up ? imm : -imm);
    SetLoad(in, 15, up ? imm : -imm);
  } else if ((hw1 >> 7) & 1) {  // imm12
    if (load) SetLoad(in, rn, hw2 & 0xFFF);
    else SetStore(in, rn, hw2 & 0xFFF);
  } else if ((hw2 >> 11) & 1) {  // imm8 with P/U/W
    const int32_t imm = hw2 & 0xFF;
    const bool p = (hw2 >> 10) & 1, u = (hw2 >> 9) & 1;
    // Post-indexed forms access the unchanged base and add the offset afterwards, so their access
    // offset is 0: LDR r0, [r1], #4 reads at r1, not at r1 + 4.
    const int32_t off = u ? imm : -imm;
    if (load) SetLoad(in, rn, p ? off : 0);
    else SetStore(in, rn, p ? off : 0);
    in.post_indexed = !p;
  } else {  // register offset
    if (load) SetLoad(in, rn, 0);
    else SetStore(in, rn, 0);
    in.index_reg = static_cast<int8_t>(hw2 & 0xF);
    in.index_shift = static_cast<uint8_t>((hw2 >> 4) & 3);
  }
  const uint32_t size_bits = (hw1 >> 5) & 3;
  // Loading register 15 is a real load only at word size, where it jumps; the byte and halfword
  // encodings are the preload hints.
  if (load && rt == 15) {
    if (size_bits == 2) {
      SetBranch(in);
    } else {  // PLD/PLI: a hint, no data read
      // The base register set by SetLoad stays behind, so code that looks at base_reg must test
      // is_load or is_store as well, as CostBlock does.
      in.is_load = false;
      in.cycles = 1;
    }
  }
}

void DecodeCoprocessor(Instruction& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t coproc = (hw2 >> 8) & 0xF;
  if (coproc != 10 && coproc != 11) return;  // no such coprocessor here
  // This flag also makes DecodeInstruction skip Registers32, so FP instructions keep the default
  // register use, which reads everything.
  in.is_fp = true;
  // Must come before the next test: 0xEC40 also matches the wider load/store mask and would be
  // taken for a memory access.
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
      // Counted in words, so a double is two. That also keeps a double out of IsSingleLoadStore
      // although its cycles are 2.
      in.multi_count = coproc == 11 ? 2 : 1;
      in.access_bytes = coproc == 11 ? 8 : 4;
      if (l && rn == 15) in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(off);
    } else {  // VLDM/VSTM/VPUSH/VPOP
      // The immediate is the number of words, not of registers: VPUSH {s16-s19} has 4 and costs 5
      // cycles, and VPUSH {d8-d9} has the same 4.
      if (l) SetLoad(in, rn, 0, static_cast<uint8_t>(1 + imm8));
      else SetStore(in, rn, 0, static_cast<uint8_t>(1 + imm8));
      in.multi_count = static_cast<uint8_t>(imm8);
      in.access_bytes = coproc == 11 && imm8 % 2 == 0 ? 8 : 4;
      in.decrement_before = p;
    }
  } else if ((hw1 & 0xEF00) == 0xEE00) {
    if (hw2 & 0x10) {  // register transfer, VMRS/VMSR
      in.cycles = 1;
    } else {  // data processing
      // The mask 0xB drops bit 6 of hw1, which belongs to the destination register's number.
      // Without it the same operation would get another cost for half of the registers.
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

// DecodeInstruction calls this for leading bits 11101, 11110 and 11111 only, so op1 is 1, 2 or 3.
void Decode32(Instruction& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t op1 = (hw1 >> 11) & 3;
  const uint32_t op2 = (hw1 >> 4) & 0x7F;
  if (op1 == 1) {
    if ((op2 & 0x64) == 0x00) {  // load/store multiple
      // The register list is a bit mask that includes LR and the PC. LDMIA.W sp!, {r4, pc} has the
      // list 0x8010: two words, 3 cycles, and a branch because bit 15 is set.
      const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(hw2)));
      const bool l = (hw1 >> 4) & 1;
      const bool db = ((hw1 >> 7) & 3) == 2;
      if (l) SetLoad(in, hw1 & 0xF, 0, static_cast<uint8_t>(1 + n));
      else SetStore(in, hw1 & 0xF, 0, static_cast<uint8_t>(1 + n));
      in.multi_count = static_cast<uint8_t>(n);
      in.decrement_before = db;
      if (l && (hw2 & 0x8000)) SetBranch(in);
    } else if ((op2 & 0x64) == 0x04) {  // dual, exclusive, table branch
      // The byte and halfword exclusive loads share this first halfword, so the second one has to
      // be checked here, before the exclusives below would claim the instruction.
      if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // TBB/TBH
        SetLoad(in, hw1 & 0xF, 0, 2);
        in.table_branch = true;
        in.index_reg = static_cast<int8_t>(hw2 & 0xF);
        // TBH reads halfword entries, so its index is doubled; TBB reads bytes.
        in.index_shift = (hw2 & 0x10) ? 1 : 0;
        SetBranch(in);
      } else if (hw1 & 0x0120) {  // LDRD/STRD immediate
        const bool p = (hw1 >> 8) & 1, u = (hw1 >> 7) & 1;
        const int32_t off = static_cast<int32_t>((hw2 & 0xFF) * 4) * (u ? 1 : -1);
        const int rn = hw1 & 0xF;
        // One cycle plus one for each of the two words. As with the single forms, a post-indexed
        // access is at the base itself.
        if ((hw1 >> 4) & 1) SetLoad(in, rn, p ? off : 0, 3);
        else SetStore(in, rn, p ? off : 0, 3);
        in.post_indexed = !p;
        in.multi_count = 2;
        if (rn == 15) in.literal_address = AlignedPc(in.address) + static_cast<uint32_t>(off);
      } else {  // exclusives
        // Only the word forms LDREX and STREX carry an immediate, scaled by 4. In the byte and
        // halfword forms these bits are not an offset.
        const int32_t off = (hw1 & 0xFFF0) == 0xE850 || (hw1 & 0xFFF0) == 0xE840
                                ? static_cast<int32_t>((hw2 & 0xFF) * 4)
                                : 0;
        if ((hw1 >> 4) & 1) SetLoad(in, hw1 & 0xF, off);
        else SetStore(in, hw1 & 0xF, off);
      }
    } else if (op2 & 0x40) {
      DecodeCoprocessor(in, hw1, hw2);
    }
  } else if (op1 == 2) {
    // With bit 15 clear this is data processing with an immediate, which keeps the default cost.
    if (hw2 & 0x8000) {
      const uint32_t kind = hw2 & 0x5000;
      if (kind == 0x5000 || kind == 0x1000) {
        SetBranch(in);  // BL, B.W
      } else if (kind == 0x0000) {
        const uint32_t cond = (hw1 >> 6) & 0xF;
        // Condition values from 0xE up are not branches but the miscellaneous control space, where
        // the barriers are found.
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
      // The time of a divide depends on its operands, which decoding cannot see, so one fixed
      // figure stands for all of them. The mask ignores bit 5 and so takes SDIV and UDIV together.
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

// Replaces the unclassified default. A path in the two functions below that returns without
// calling this leaves the instruction reading everything, which keeps every register live before
// it.
void Uses(Instruction& in, uint32_t reads, uint32_t writes, bool flags = false) {
  in.reads = static_cast<uint16_t>(reads);
  in.writes = static_cast<uint16_t>(writes);
  in.reads_flags = flags;
}

void Registers16(Instruction& in, uint16_t hw) {
  const uint32_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, lo8 = (hw >> 8) & 7;
  const bool load = (hw >> 11) & 1;
  switch (hw >> 11) {
    case 0b00000: case 0b00001: case 0b00010:  // LSL/LSR/ASR immediate
      return Uses(in, R(lo3), R(lo0));
    case 0b00011:  // ADD/SUB register or 3-bit immediate
      // Bit 10 selects the immediate form, whose 3-bit value sits in the field of the second
      // register and must not be taken for one.
      return Uses(in, R(lo3) | ((hw & 0x400) ? 0 : R(lo6)), R(lo0));
    case 0b00100: return Uses(in, 0, R(lo8));       // MOV immediate
    case 0b00101: return Uses(in, R(lo8), 0);       // CMP immediate
    case 0b00110: case 0b00111: return Uses(in, R(lo8), R(lo8));  // ADD/SUB immediate
    case 0b01000:
      if (!(hw & 0x400)) {  // data processing: ADC and SBC read the carry
        const uint32_t op = (hw >> 6) & 0xF;
        const bool compare = op == 0b1000 || op == 0b1010 || op == 0b1011;  // TST CMP CMN
        // Rd is listed as read even for MVN and RSB, which do not use it. An extra read only keeps
        // a register live for longer; a missing one would lose a value that is needed.
        return Uses(in, R(lo0) | R(lo3), compare ? 0 : R(lo0), op == 0b0101 || op == 0b0110);
      } else {  // ADD/CMP/MOV with high registers, BX/BLX
        const uint32_t rm = (hw >> 3) & 0xF, rdn = (hw & 7) | ((hw >> 4) & 8);
        switch ((hw >> 8) & 3) {
          case 0: return Uses(in, R(rdn) | R(rm), R(rdn));
          case 1: return Uses(in, R(rdn) | R(rm), 0);
          case 2: return Uses(in, R(rm), R(rdn));
          // Bit 7 tells BLX, which leaves its return address in LR, from BX.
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

void Registers32(Instruction& in, uint16_t hw1, uint16_t hw2) {
  const uint32_t rn = hw1 & 0xF, rt = (hw2 >> 12) & 0xF, rd = (hw2 >> 8) & 0xF, rm = hw2 & 0xF;
  const bool w = (hw1 >> 5) & 1, l = (hw1 >> 4) & 1;
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (IA, DB); SRS and RFE left
    const uint32_t mode = (hw1 >> 7) & 3;
    if (mode != 1 && mode != 2) return;
    // Bit n of the second halfword is register n, so the list serves directly as a register mask.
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
    // The shift amount is split into 3 and 2 bits: fields 1 and 2 give 4 + 2 = 6. A rotate by 0
    // encodes RRX, which shifts the carry in and so reads the flags.
    const uint32_t type = (hw2 >> 4) & 3, amount = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
    const bool rrx = type == 3 && amount == 0;
    return Uses(in, Opt(rn) | R(rm), Opt(rd), op == 10 || op == 11 || rrx);  // ADC SBC RRX: carry
  }
  if ((hw1 & 0xF800) == 0xF000 && !(hw2 & 0x8000)) {
    if (!(hw1 & 0x0200)) {  // modified immediate
      const uint32_t op = (hw1 >> 5) & 0xF;
      if (op == 5 || op == 6 || op == 7 || op == 9 || op == 12 || op == 15) return;
      return Uses(in, Opt(rn), Opt(rd), op == 10 || op == 11);  // ADC, SBC read the carry
    }
    switch ((hw1 >> 4) & 0x1F) {  // plain binary immediate
      case 0x04: return Uses(in, 0, R(rd));              // MOVW
      case 0x0C: return Uses(in, R(rd), R(rd));                 // MOVT keeps the low half
      // A bit field insert keeps the other bits of Rd, so Rd is read too; BFC has 15 in place of a
      // source register.
      case 0x16: return Uses(in, Opt(rn) | R(rd), R(rd));       // BFI, BFC
      case 0x00: case 0x0A: case 0x10: case 0x12: case 0x14: case 0x18: case 0x1A: case 0x1C:
        return Uses(in, R(rn), R(rd));  // ADDW SUBW SSAT USAT SBFX UBFX
      default: return;
    }
  }
  if ((hw1 & 0xF800) == 0xF000) {  // branches and miscellaneous control
    const uint32_t kind = hw2 & 0x5000;
    if (kind == 0x5000) return Uses(in, 0, R(14));  // BL
    if (kind == 0x1000) return Uses(in, 0, 0);      // B.W
    if (kind != 0) return;
    if (((hw1 >> 6) & 0xF) < 0xE) return Uses(in, 0, 0, true);  // B<cond>.W
    if ((hw1 & 0xFFF0) == 0xF3B0) return Uses(in, 0, 0);          // barriers
    if (hw1 == 0xF3AF && (hw2 & 0x0700) == 0) return Uses(in, 0, 0);  // hints; not CPS
    return;  // MSR, MRS and the rest
  }
  if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores, PLD/PLI
    const bool load = (hw1 >> 4) & 1;
    // A preload has lost its is_load in DecodeLoadStoreSingle, so it is let through by its
    // register field of 15.
    if (!in.is_load && !in.is_store && !(load && rt == 15)) return;  // unallocated
    // A write-back of the base is not listed among the writes. Leaving out a write is allowed: the
    // register then merely counts as live for longer.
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
    // The accumulating forms add to the old RdLo and RdHi, so both count as read. A divide has 15
    // in the RdLo field, which Opt turns into no register.
    return Uses(in, R(rn) | R(rm) | Opt(rt) | R(rd), Opt(rt) | R(rd));
  }
}

}  // namespace

// The cycles must still be as decoded: CostBlock asks before it lowers a paired access to 1. LDRD,
// doubles, longer register lists and loads into the PC fail one of the tests.
bool IsSingleLoadStore(const Instruction& in) {
  return (in.is_load || in.is_store) && in.cycles == 2 && in.multi_count == 1 &&
         !in.is_branch;
}

// Subtracting after the lower bound is checked cannot wrap. Only the range at kFlashBase counts
// here, while ReachOfFlash also considers addresses from 0.
bool IsFlashAddress(uint32_t address) {
  return address >= kFlashBase && address - kFlashBase < kFlashSize;
}

// The leading five bits alone decide the size; for a 16-bit instruction hw2 is ignored. The
// register pass must come second, since Registers32 looks at is_load and is_store as the first
// pass left them.
Instruction DecodeInstruction(uint32_t address, uint16_t hw1, uint16_t hw2) {
  Instruction in;
  in.address = address;
  const uint32_t top = hw1 >> 11;
  if (top == 0b11101 || top == 0b11110 || top == 0b11111) {
    in.size = 4;
    Decode32(in, hw1, hw2);
    if (!in.is_fp) Registers32(in, hw1, hw2);
  } else {
    Decode16(in, hw1);
    Registers16(in, hw1);
  }
  return in;
}

namespace {

// What tells whether, and where, a load reads flash.
Instruction::FlashReach ReachOfFlash(const Instruction& in) {
  using Reach = Instruction::FlashReach;
  if (!in.is_load || in.base_reg < 0) return Reach::kNever;
  const TrackedValue& a = in.address_form;
  if (a.kind == TrackedValue::Kind::kRange) {
    const uint32_t span = AccessSpan(in);
    // Computed in 64 bits, because a range that ends near the top of the address space would wrap
    // to a small value and seem to end below flash.
    const uint64_t last = static_cast<uint64_t>(a.hi) + span - 1;
    const bool below_flash_end = a.lo < kFlashBase + kFlashSize;
    const bool meets_alias = a.lo < kFlashSize;
    const bool meets_flash = below_flash_end && last >= kFlashBase;
    if (!meets_alias && !meets_flash) return Reach::kNever;
    // An exact address is not enough: a conditional load may not run at all, so whether it reads
    // flash is only settled when it does.
    return a.IsExact() && !in.conditional ? Reach::kKnown : Reach::kWhenRun;
  }
  // The address follows from a register's value on entry to the block, so it can be settled before
  // the block runs, provided the load is sure to execute.
  if ((a.kind == TrackedValue::Kind::kEntry || a.kind == TrackedValue::Kind::kShiftedEntry) &&
      !in.conditional) {
    return Reach::kAtEntry;
  }
  return Reach::kWhenRun;
}

}  // namespace

// `maybe_conditional` is how many of the first instructions may be under an IT block opened
// earlier; they are treated as conditional when addresses are tracked. `read_literal` may be
// empty, and then no literal values are used.
BlockCost CostBlock(uint32_t address, const uint8_t* code, uint32_t size,
                    uint32_t maybe_conditional,
                    const std::function<bool(uint32_t, uint32_t*)>& read_literal) {
  BlockCost block;
  BlockValues values;
  block.in_flash = IsFlashAddress(address);
  uint32_t offset = 0;
  bool previous_single = false;
  uint32_t open_line = 0;
  bool first = true;
  uint32_t conditional_left = 0;  // instructions an IT block still covers
  while (offset + 2 <= size) {
    const auto hw1 = static_cast<uint16_t>(code[offset] | (code[offset + 1] << 8));
    // A 32-bit instruction cut off by the end of the block gets 0 as its second halfword; a single
    // odd byte at the end is not decoded.
    const uint16_t hw2 = offset + 4 <= size
                             ? static_cast<uint16_t>(code[offset + 2] | (code[offset + 3] << 8))
                             : 0;
    Instruction in = DecodeInstruction(address + offset, hw1, hw2);
    // Hints: SEV sets the event register; WFI sleeps once its block has run.
    if (hw1 == 0xBF40 || (hw1 == 0xF3AF && hw2 == 0x8004)) block.sends_event = true;
    // Assigned, not accumulated, so after the loop it tells about the last instruction alone.
    block.ends_in_wfi = hw1 == 0xBF30 || (hw1 == 0xF3AF && hw2 == 0x8003);
    // The masks change only by CPS (16-bit; the 32-bit form is the A
    // profile's, taken as one all the same) and MSR, whatever its SYSm.
    if ((hw1 & 0xFFE0) == 0xB660 || (hw1 & 0xFFE0) == 0xF380 ||
        (hw1 == 0xF3AF && (hw2 & 0x0700) != 0)) {
      block.writes_masks = true;
    }
    // Taken before this instruction can open an IT block of its own, because IT does not cover
    // itself.
    const bool conditional = conditional_left > 0;
    if (conditional) --conditional_left;
    in.conditional = conditional || maybe_conditional > 0;
    if (maybe_conditional > 0) --maybe_conditional;
    if (in.base_reg >= 0 && (in.is_load || in.is_store)) {
      // Has to precede values.Step: LDR r0, [r0] forms its address from the old r0, which the step
      // replaces.
      in.address_form = values.AddressOf(in);
      in.flash_reach = ReachOfFlash(in);
    }
    uint32_t literal = 0;
    // The value of a flash literal is handed to the tracker, so that later loads through that
    // register can get a known address. Multiple and FP loads are left out.
    const bool literal_known = in.is_load && in.literal_address != 0 && in.multi_count == 1 &&
                               !in.is_fp && read_literal && ReadsFlash(in.literal_address) &&
                               read_literal(in.literal_address, &literal);
    values.Step(in, hw1, hw2, in.conditional, literal_known ? &literal : nullptr);
    const uint32_t reads = in.reads | (in.reads_flags ? kLiveFlags : 0u);
    // Only reads not preceded by a certain write make a register live on entry. The reads come
    // before this instruction's own writes: ADD r0, r0, #1 needs r0, but not after MOV r0, #1.
    block.live_in |= reads & ~static_cast<uint32_t>(block.kills);
    // An instruction under an IT may be skipped and leave the old value in place, so its writes do
    // not end a register's liveness.
    if (!conditional) block.kills = static_cast<uint16_t>(block.kills | in.writes);
    if (in.size == 2 && (hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) {
      // The lowest set bit of the IT mask marks its end: mask 1000 gives 4 - 3 = 1 instruction,
      // mask 0110 gives 4 - 1 = 3.
      conditional_left = 4 - static_cast<uint32_t>(std::countr_zero(hw1 & 0xFu));
    }
    // This combination is the unclassified default; one such instruction makes the register use of
    // the whole block unknown.
    if (in.reads == 0xFFFF && in.writes == 0 && in.reads_flags) block.registers_known = false;
    // A literal in flash cannot change; one in RAM is memory like any other.
    if (in.is_load && (in.base_reg != 15 || !block.in_flash)) block.load_accesses += in.multi_count;
    const bool single = IsSingleLoadStore(in);
    // A single access right after another overlaps it. Since `single` was settled before the cost
    // is lowered, a run of three costs 2 + 1 + 1 = 4 cycles.
    if (single && previous_single) in.cycles = 1;
    previous_single = single;

    const uint32_t opens_before = block.flash_line_opens;
    if (block.in_flash) {
      // Fetch of the instruction's halfwords, then its literal, if any.
      for (uint32_t part = 0; part < in.size; part += 2) {
        const uint32_t line = (in.address + part) / kFlashLineBytes;
        if (first) {
          // The first line is recorded but not counted as an open; whether it was already open
          // depends on what ran before the block.
          block.first_fetch_line = line;
          open_line = line;
          first = false;
        } else if (line != open_line) {
          ++block.flash_line_opens;
          open_line = line;
        }
      }
      if (in.literal_address != 0 && IsFlashAddress(in.literal_address)) {
        const uint32_t line = in.literal_address / kFlashLineBytes;
        if (line != open_line) {
          ++block.flash_line_opens;
          open_line = line;
        }
      }
    }

    // Accesses happen after the instruction's own fetch: count its opens,
    // but not its literal's (the access may be that literal).
    block.prefix_cycles.push_back(block.base_cycles);
    block.prefix_line_opens.push_back(opens_before);
    // The prefix arrays hold the sums before each instruction: costs of 1, 2 and 1 give prefixes
    // 0, 1 and 3 and a total of 4. They need one entry per instruction, so that an index into
    // `instructions` fits them too.
    block.base_cycles += in.cycles;
    if (in.is_store) ++block.store_count;
    const auto index = static_cast<uint32_t>(block.instructions.size());
    if (in.base_reg >= 0 && in.is_load) block.base_loads.push_back(index);
    if (in.flash_reach != Instruction::FlashReach::kNever) {
      block.flash_loads.push_back(index);
      if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
        block.flash_entry_registers =
            static_cast<uint16_t>(block.flash_entry_registers | (1u << in.address_form.reg));
      }
      if (in.flash_reach == Instruction::FlashReach::kWhenRun) block.flash_loads_when_run = true;
    }
    if (in.base_reg >= 0 && in.is_store) block.base_stores.push_back(index);
    // Only the first FP instruction is kept; UINT32_MAX means none so far.
    if (in.is_fp && block.fp_instruction_index == UINT32_MAX) {
      block.fp_instruction_index = static_cast<uint32_t>(block.instructions.size());
    }
    offset += in.size;
    block.instructions.push_back(in);
  }
  for (const uint32_t i : block.flash_loads) {
    const Instruction& in = block.instructions[i];
    const TrackedValue& f = in.address_form;
    if (in.flash_reach == Instruction::FlashReach::kKnown) {
      // One load can make several accesses, and each is tested by itself, since a multiple load
      // may have only some of its words in flash.
      ForEachEngineAccess(in, f.lo, [&](uint32_t a) {
        if (ReadsFlash(a)) block.known_flash_reads.push_back({i, a});
      });
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry &&
               f.kind == TrackedValue::Kind::kShiftedEntry) {
      block.shifted_flash_loads.push_back(i);
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
      // The bounds are offsets from the entry register and are read as signed, so that an offset
      // of -4 does not become a huge positive one.
      const int64_t from = static_cast<int32_t>(f.lo);
      const int64_t to = static_cast<int32_t>(f.hi) + 4 * (in.multi_count ? in.multi_count : 1) - 1;
      auto reach = std::find_if(block.entry_reaches.begin(), block.entry_reaches.end(),
                                [&](const BlockCost::EntryReach& r) { return r.reg == f.reg; });
      if (reach == block.entry_reaches.end()) {
        block.entry_reaches.push_back({f.reg, from, to});
        block.reach_registers = static_cast<uint16_t>(block.reach_registers | (1u << f.reg));
      } else {
        // One reach per register covers all its loads: offsets 8 and then -4, one word each, give
        // 8 to 11 and then -4 to 11.
        reach->first = std::min(reach->first, from);
        reach->last = std::max(reach->last, to);
      }
    }
  }
  uint32_t matched_from = 0;
  for (const bool loads : {true, false}) {
    for (const uint32_t i : loads ? block.base_loads : block.base_stores) {
      const Instruction& in = block.instructions[i];
      const TrackedValue& f = in.address_form;
      const uint32_t span = AccessSpan(in);
      BlockCost::AccessCandidate c{i,     0, span, false, -1, span > in.access_bytes,
                                   AddressSum(in), 0, in.address};
      // An exact address needs no register, and one at a fixed distance from an entry register
      // needs only that one. For the rest, `exact` stays false and `entry_reg` -1, leaving the
      // register sum to form the address.
      if (f.IsExact()) {
        c.exact = true;
        c.lo = f.lo;
      } else if (f.kind == TrackedValue::Kind::kEntry && f.lo == f.hi) {
        c.entry_reg = f.reg;
        c.lo = f.lo;
      }
      (loads ? block.load_candidates : block.store_candidates).push_back(c);
      if (c.entry_reg >= 0) matched_from |= 1u << c.entry_reg;
      const uint32_t reads = c.sum.Registers();
      BlockCost::CandidateRegisters& r = loads ? block.load_registers : block.store_registers;
      const auto add = [reads](uint16_t& mask) { mask = static_cast<uint16_t>(mask | reads); };
      if (c.entry_reg >= 0) {
        add(r.entry_formed);
        r.entry_sources = static_cast<uint16_t>(r.entry_sources | (1u << c.entry_reg));
      } else if (!c.exact) {
        // Registers of addresses that could not be tied to a constant or an entry value are kept
        // apart from those that could.
        add(r.unformed);
      }
    }
  }
  for (const bool loads : {true, false}) {
    const auto& other = loads ? block.store_candidates : block.load_candidates;
    for (BlockCost::AccessCandidate& c : loads ? block.load_candidates : block.store_candidates) {
      // Counts the accesses of the other kind that come earlier in the block: with loads at 0 and
      // 3 and stores at 1 and 2, the load at 3 gets 2. The search needs both lists complete and
      // sorted by index, which holds because they were filled in instruction order.
      c.other_from = static_cast<uint32_t>(
          std::partition_point(other.begin(), other.end(),
                               [&](const BlockCost::AccessCandidate& o) { return o.index < c.index; }) -
          other.begin());
    }
  }
  // Without a flash load whose address depends on an entry register, `entry_registers` is left as
  // it was, even if candidates were matched to one.
  if (block.flash_entry_registers) {
    block.entry_registers = static_cast<uint16_t>(block.flash_entry_registers | matched_from);
  }
  block.may_write = static_cast<uint16_t>(values.MayHaveWritten());
  // An IT that covers three instructions with only one of them in this block leaves two for
  // whatever runs next.
  block.ends_inside_it = conditional_left > 0;
  block.last_line = open_line;
  block.instruction_count = static_cast<uint32_t>(block.instructions.size());
  // The offset has advanced by whole instructions, so this is the address right after the last one
  // decoded.
  block.fall_through = address + offset;
  if (!block.instructions.empty()) {
    const Instruction& last = block.instructions.back();
    block.ends_in_branch = last.is_branch;
  }
  return block;
}

}  // namespace lockin::board
