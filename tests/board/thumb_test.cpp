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

}  // namespace
