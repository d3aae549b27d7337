// The board's Thumb-2 decoder on instructions given as halfwords (as the assembler encodes them):
// what a load or store reaches, which instructions may be register accesses, which registers
// an instruction may write, which are floating-point instructions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "board/thumb.h"

namespace {

using board::thumb::MemoryOperation;

// r0..r15 = 0x1000 * n, except r1 at a peripheral and SP in SRAM.
std::uint32_t reg(unsigned n) {
  if (n == 1) return 0x40021000u;
  if (n == 13) return 0x20001F00u;
  return 0x1000u * n;
}

TEST(Thumb, MemoryOperationsComputedFromTheRegisters) {
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    std::optional<MemoryOperation> op;
  } cases[] = {
      {"ldr r0, [r1, #4]", 0x6848, 0, MemoryOperation{false, 0x40021004u, 4}},
      {"str r1, [r0]", 0x6001, 0, MemoryOperation{true, 0x0u, 4}},
      {"ldrh r0, [r1]", 0x8808, 0, MemoryOperation{false, 0x40021000u, 2}},
      {"ldrb r0, [r1, #3]", 0x78C8, 0, MemoryOperation{false, 0x40021003u, 1}},
      {"ldr r2, [r1, r3]", 0x58CA, 0, MemoryOperation{false, 0x40024000u, 4}},
      {"stmia r1!, {r0}", 0xC101, 0, MemoryOperation{true, 0x40021000u, 4}},
      {"push {r4, lr}", 0xB510, 0, MemoryOperation{true, 0x20001EF8u, 8}},
      {"pop {r4, pc}", 0xBD10, 0, MemoryOperation{false, 0x20001F00u, 8}},
      {"ldr.w r0, [r1, #256]", 0xF8D1, 0x0100, MemoryOperation{false, 0x40021100u, 4}},
      {"ldrd r2, r3, [r0, #8]", 0xE9D0, 0x2302, MemoryOperation{false, 0x8u, 8}},
      {"vldr s0, [r1, #4]", 0xED91, 0x0A01, MemoryOperation{false, 0x40021004u, 4}},
      {"adds r0, #1", 0x3001, 0, std::nullopt},
      {"mov.w r1, #0x4000000", 0xF04F, 0x6180, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto op = board::thumb::memory_operation(c.hw1, c.hw2, reg);
    ASSERT_EQ(op.has_value(), c.op.has_value());
    if (!op) continue;
    EXPECT_EQ(op->store, c.op->store);
    EXPECT_EQ(op->address, c.op->address);
    EXPECT_EQ(op->span, c.op->span);
  }
}

// The usual register access, a base register plus an immediate offset, is known without the
// registers; every other form is not one.
TEST(Thumb, ImmediateOffsetAccesses) {
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    std::optional<std::array<unsigned, 4>> access;  // base, size, offset, store
  } cases[] = {
      {"ldr r0, [r1, #4]", 0x6848, 0, std::array<unsigned, 4>{1, 4, 4, 0}},
      {"str r0, [r1, #4]", 0x6048, 0, std::array<unsigned, 4>{1, 4, 4, 1}},
      {"ldrb r0, [r1, #3]", 0x78C8, 0, std::array<unsigned, 4>{1, 1, 3, 0}},
      {"strb r0, [r1, #3]", 0x70C8, 0, std::array<unsigned, 4>{1, 1, 3, 1}},
      {"ldrh r0, [r1]", 0x8808, 0, std::array<unsigned, 4>{1, 2, 0, 0}},
      {"strh r0, [r1]", 0x8008, 0, std::array<unsigned, 4>{1, 2, 0, 1}},
      {"ldr.w r0, [r1, #256]", 0xF8D1, 0x0100, std::array<unsigned, 4>{1, 4, 256, 0}},
      {"str.w r0, [r1, #256]", 0xF8C1, 0x0100, std::array<unsigned, 4>{1, 4, 256, 1}},
      {"strh.w r0, [r9, #2]", 0xF8A9, 0x0002, std::array<unsigned, 4>{9, 2, 2, 1}},
      {"ldr r2, [r1, r3]", 0x58CA, 0, std::nullopt},
      {"stmia r1!, {r0}", 0xC101, 0, std::nullopt},
      {"ldrd r2, r3, [r0, #8]", 0xE9D0, 0x2302, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = board::thumb::immediate_access(c.hw1, c.hw2);
    ASSERT_EQ(a.has_value(), c.access.has_value());
    if (!a) continue;
    EXPECT_EQ((std::array<unsigned, 4>{a->base, a->size, a->offset, a->store ? 1u : 0u}),
              *c.access);
  }
}

TEST(Thumb, WhatAnInstructionIsAndWhatItMayWrite) {
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    bool wide, may_access_registers;
    int fp_coprocessor;
    std::uint32_t must_write;  // registers the mask must hold
  } cases[] = {
      {"ldr r0, [r1, #4]", 0x6848, 0, false, true, 0, 1u << 0},
      {"push {r4, lr}", 0xB510, 0, false, false, 0, 1u << 13},
      {"pop {r4, pc}", 0xBD10, 0, false, false, 0, 1u << 4 | 1u << 13 | 1u << 15},
      {"ldr r0, [pc, #740]", 0x48B9, 0, false, false, 0, 1u << 0},
      {"ldr.w r0, [r1, #256]", 0xF8D1, 0x0100, true, true, 0, 1u << 0},
      {"ldr.w r0, [pc, #8]", 0xF8DF, 0x0008, true, false, 0, 1u << 0},
      {"mov.w r1, #0x4000000", 0xF04F, 0x6180, true, false, 0, 1u << 1},
      {"stmia r1!, {r0}", 0xC101, 0, false, true, 0, 1u << 1},
      {"vadd.f32 s0, s0, s0", 0xEE30, 0x0A00, true, false, 10, 0},
      {"vmov s0, r1", 0xEE00, 0x1A10, true, false, 10, 0},
      {"vmsr fpscr, r1", 0xEEE1, 0x1A10, true, false, 10, 0},
      {"vldr s0, [r1, #4]", 0xED91, 0x0A01, true, true, 10, 0},
      {"mcr p15, 0, r0, c1, c0, 0", 0xEE01, 0x0F10, true, false, 0, 0},
      {"lda r0, [r1] (v8-M)", 0xE8D1, 0x0FAF, true, true, 0, 1u << 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(board::thumb::wide(c.hw1), c.wide);
    EXPECT_EQ(board::thumb::may_access_registers(c.hw1), c.may_access_registers);
    EXPECT_EQ(board::thumb::fp_coprocessor(c.hw1, c.hw2), c.fp_coprocessor);
    EXPECT_EQ(board::thumb::registers_written(c.hw1, c.hw2) & c.must_write, c.must_write);
  }
}

// A store writes its base register only with writeback, and never the register it stores; a
// compare, IT or CBZ writes none: a base register stays the same across them.
TEST(Thumb, StoresComparesAndItWriteNoRegisterButABaseWrittenBack) {
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    std::uint32_t written;
  } cases[] = {
      {"str r5, [r4]", 0x6025, 0, 0},
      {"strb r0, [r1, r2]", 0x5488, 0, 0},
      {"str r0, [sp, #4]", 0x9001, 0, 0},
      {"str.w sl, [r7, #40]", 0xF8C7, 0xA028, 0},
      {"str r0, [r1], #4", 0xF841, 0x0B04, 1u << 1},
      {"str r0, [r1, #-4]!", 0xF841, 0x0D04, 1u << 1},
      {"ldr r0, [r1], #4", 0xF851, 0x0B04, 1u << 0 | 1u << 1},
      {"strd r7, fp, [r7, #32]", 0xE9C7, 0x7B08, 0},
      {"strd r0, r1, [r2, #8]!", 0xE9E2, 0x0102, 1u << 2},
      {"stm.w r1, {r0, r2}", 0xE881, 0x0005, 0},
      {"stmia.w r1!, {r0, r2}", 0xE8A1, 0x0005, 1u << 1},
      {"cmp r3, #1", 0x2B01, 0, 0},
      {"itte eq", 0xBF06, 0, 0},
      {"cbz r0, .+8", 0xB118, 0, 0},
      {"uxtb r0, r1", 0xB2C8, 0, 1u << 0},
      {"sub sp, #8", 0xB082, 0, 1u << 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(board::thumb::registers_written(c.hw1, c.hw2), c.written);
  }
}

// The values a block gives registers of its own: literal loads (the literal's address, from the
// instruction's word-aligned PC), MOVS, MOVW and MOVT; and how many instructions an IT covers.
TEST(Thumb, ConstantWritesAndItBlocks) {
  using Kind = board::thumb::ConstantWrite::Kind;
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    std::uint32_t address;
    std::optional<std::array<std::uint32_t, 3>> write;  // register, kind, value
  } cases[] = {
      {"ldr r4, [pc, #8] at 0x100", 0x4C02, 0, 0x100, {{4, 0, 0x10C}}},
      {"ldr r4, [pc, #8] at 0x102", 0x4C02, 0, 0x102, {{4, 0, 0x10C}}},
      {"ldr.w r9, [pc, #140]", 0xF8DF, 0x908C, 0x8001ABA, {{9, 0, 0x8001B48}}},
      {"ldr.w r1, [pc, #-8]", 0xF85F, 0x1008, 0x200, {{1, 0, 0x1FC}}},
      {"movs r3, #28", 0x231C, 0, 0, {{3, 1, 28}}},
      {"movw r3, #545", 0xF240, 0x2321, 0, {{3, 1, 545}}},
      {"movt r2, #0x4002", 0xF2C4, 0x0202, 0, {{2, 2, 0x40020000}}},
      {"ldr r0, [r1]", 0x6808, 0, 0, std::nullopt},
      {"adds r3, #1", 0x3301, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto w = board::thumb::constant_write(c.hw1, c.hw2, c.address);
    ASSERT_EQ(w.has_value(), c.write.has_value());
    if (!w) continue;
    EXPECT_EQ((std::array<std::uint32_t, 3>{w->reg, static_cast<std::uint32_t>(w->kind), w->value}),
              *c.write);
  }
  static_assert(static_cast<int>(Kind::Literal) == 0 && static_cast<int>(Kind::Top) == 2);
  EXPECT_EQ(board::thumb::it_length(0xBF41), 4u);  // itttt mi
  EXPECT_EQ(board::thumb::it_length(0xBF1C), 2u);  // itt ne
  EXPECT_EQ(board::thumb::it_length(0xBF08), 1u);  // it eq
  EXPECT_EQ(board::thumb::it_length(0xBF00), 0u);  // nop
}

}  // namespace
