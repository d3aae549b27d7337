// Checks on the firmware image the target build produced: the vector table word by word, the
// entry address, the memory layout, and the initialised data as the C runtime start restores
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmake/build_paths.h"
#include "elf/elf_file.h"

namespace {

// Bounds the flash tests as the half-open range from 0x08000000 to 0x08040000 (256 KiB is 0x40000
// bytes). The vector table must start exactly at the lower bound.
constexpr std::uint32_t kFlashBase = 0x08000000u;
constexpr std::uint32_t kFlashSize = 256u * 1024u;
// ELF symbol codes. kFunc is compared with a symbol's type, kGlobal and kWeak with its binding;
// these are separate fields, so kFunc and kWeak may both be 2.
constexpr std::uint8_t kFunc = 2;
constexpr std::uint8_t kGlobal = 1;
constexpr std::uint8_t kWeak = 2;
// The low 11 bits, 0x7FE, are a signed count of halfwords: -2, so -4 bytes. Thumb reads the
// program counter as the instruction's address plus 4, so the branch lands on itself.
constexpr std::uint16_t kBranchToItself = 0xE7FE;  // Thumb "b ."

// Tests compare these strings instead of the numbers so that a failure shows addresses in
// hexadecimal. The width is fixed at eight digits, so equal text means equal values; the ten
// characters and the terminator fit the buffer.
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// The table as the core reads it: slot -> handler ("" for a reserved slot, which holds 0).
// Slot 0 is the stack pointer; slots 16 and up are device interrupts 0 to 81.
const std::vector<std::string_view> kSlots = {
    "<stack>", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
    "BusFault_Handler", "UsageFault_Handler", "", "", "", "", "SVC_Handler", "DebugMon_Handler", "",
    "PendSV_Handler", "SysTick_Handler",
    // 16
    "WWDG_IRQHandler", "PVD_IRQHandler", "TAMP_STAMP_IRQHandler", "RTC_WKUP_IRQHandler",
    "FLASH_IRQHandler", "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler",
    "EXTI2_TSC_IRQHandler", "EXTI3_IRQHandler", "EXTI4_IRQHandler", "DMA1_Channel1_IRQHandler",
    "DMA1_Channel2_IRQHandler", "DMA1_Channel3_IRQHandler", "DMA1_Channel4_IRQHandler",
    "DMA1_Channel5_IRQHandler",
    // 32
    "DMA1_Channel6_IRQHandler", "DMA1_Channel7_IRQHandler", "ADC1_2_IRQHandler",
    "USB_HP_CAN_TX_IRQHandler", "USB_LP_CAN_RX0_IRQHandler", "CAN_RX1_IRQHandler",
    "CAN_SCE_IRQHandler", "EXTI9_5_IRQHandler", "TIM1_BRK_TIM15_IRQHandler",
    "TIM1_UP_TIM16_IRQHandler", "TIM1_TRG_COM_TIM17_IRQHandler", "TIM1_CC_IRQHandler",
    "TIM2_IRQHandler", "TIM3_IRQHandler", "TIM4_IRQHandler", "I2C1_EV_IRQHandler",
    // 48
    "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler", "SPI1_IRQHandler",
    "SPI2_IRQHandler", "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler",
    "EXTI15_10_IRQHandler", "RTC_Alarm_IRQHandler", "USBWakeUp_IRQHandler", "TIM8_BRK_IRQHandler",
    "TIM8_UP_IRQHandler", "TIM8_TRG_COM_IRQHandler", "TIM8_CC_IRQHandler", "ADC3_IRQHandler",
    // 64
    "", "", "", "SPI3_IRQHandler", "UART4_IRQHandler", "UART5_IRQHandler", "TIM6_DAC_IRQHandler",
    "TIM7_IRQHandler", "DMA2_Channel1_IRQHandler", "DMA2_Channel2_IRQHandler",
    "DMA2_Channel3_IRQHandler", "DMA2_Channel4_IRQHandler", "DMA2_Channel5_IRQHandler",
    "ADC4_IRQHandler", "", "",
    // 80
    "COMP1_2_3_IRQHandler", "COMP4_5_6_IRQHandler", "COMP7_IRQHandler", "", "", "", "", "", "", "",
    "USB_HP_IRQHandler", "USB_LP_IRQHandler", "USBWakeUp_RMP_IRQHandler", "", "", "", "",
    "FPU_IRQHandler"};

// The image, read once for every test.
class ImageTest : public ::testing::Test {
 protected:
  // Runs before the suite's first test. The guard keeps an earlier result if the suite is set up
  // again in the same process, and a failed read is kept too, for SetUp to report.
  static void SetUpTestSuite() {
    if (!loaded_) loaded_ = elf::read_file(build_paths::firmware_image);
  }

  // Runs before each test. A fatal failure here makes GoogleTest skip the test body, so image() is
  // not dereferenced without a file.
  void SetUp() override {
    ASSERT_TRUE(loaded_->file) << "cannot read the firmware image: " << loaded_->error
                               << "\nBuild the target preset first: scripts/build.sh target";
  }

  // Precondition: SetUp has passed, since neither the optional nor the file is checked here.
  static const elf::File& image() { return *loaded_->file; }

  // Flash as a loader fills it: every loadable segment at its load address.
  static std::optional<std::uint32_t> flash_word(std::uint32_t address) {
    // Builds the word from its bytes in little-endian order, as the core reads it: F0 05 00 20
    // gives 0x200005F0. One byte missing from the segments makes the whole word nullopt, so a gap
    // is not mistaken for zeros.
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const auto b = flash_byte(address + i);
      if (!b) return std::nullopt;
      value |= std::uint32_t{*b} << (8 * i);
    }
    return value;
  }
  static std::optional<std::uint8_t> flash_byte(std::uint32_t address) {
    // Matches on the physical (load) address, not the virtual one: .data runs in RAM, but its
    // initial bytes sit in flash, and only paddr finds them there.
    for (const auto& s : image().segments) {
      // The first comparison must come before the subtraction, which would otherwise wrap for an
      // address below the segment. Subtracting also avoids computing an end address that could
      // overflow.
      if (address >= s.paddr && address - s.paddr < s.data.size()) return s.data[address - s.paddr];
    }
    return std::nullopt;
  }

  // A symbol's value; a failed assertion if the image lacks it.
  static std::uint32_t address_of(std::string_view name) {
    // A missing symbol records a failure and yields 0, and the test goes on. For a Thumb function
    // the value has bit 0 set, so clear it before using the value as a code address.
    const elf::Symbol* s = image().symbol(name);
    EXPECT_NE(s, nullptr) << "no symbol " << name << " in the image";
    return s ? s->value : 0;
  }

  // A function by its source name, with C linkage or as a C++ free function.
  static const elf::Symbol* function_named(std::string_view name) {
    // C++ mangling puts the name's length before it and the parameter types after it, hence the
    // prefix match: HAL_MspInit is sought as _Z11HAL_MspInit. The length keeps HAL_Init
    // (_Z8HAL_Init) from matching HAL_InitTick (_Z12HAL_InitTick).
    const std::string mangled = "_Z" + std::to_string(name.size()) + std::string(name);
    for (const auto& s : image().symbols) {
      if (s.type == kFunc && (s.name == name || s.name.starts_with(mangled))) return &s;
    }
    return nullptr;
  }

  static const elf::Section& section(std::string_view name) {
    // Static, so the reference returned after a failed lookup stays valid while the test carries
    // on.
    static const elf::Section none;
    const elf::Section* s = image().section(name);
    EXPECT_NE(s, nullptr) << "no section " << name << " in the image";
    return s ? *s : none;
  }

 private:
  // Shared by all tests of the suite. Empty means not read yet; a read that failed is a held
  // result whose file is empty.
  static inline std::optional<elf::LoadResult> loaded_;
};

TEST_F(ImageTest, VectorTableHoldsTheStackTopAndEachSlotsHandler) {
  // 16 core slots and 82 device interrupts. Fatal, because the loop below takes a name's index as
  // its slot number.
  ASSERT_EQ(kSlots.size(), 98u);
  const elf::Section& table = section(".vectors");
  EXPECT_EQ(hex(table.addr), hex(kFlashBase));
  EXPECT_EQ(table.size, 392u) << "98 words";
  const elf::Symbol* symbol = image().symbol("__vector_table");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(hex(symbol->value), hex(kFlashBase));
  EXPECT_EQ(symbol->size, 392u);

  // The stack grows down, so its initial pointer is the address just past .stack: 0x200001F0 +
  // 0x400. A word absent from flash becomes 0 and fails the comparison.
  EXPECT_EQ(flash_word(kFlashBase).value_or(0), 0x200005F0u) << "word 0: initial stack pointer";
  for (std::size_t slot = 1; slot < kSlots.size(); ++slot) {
    const std::string_view name = kSlots[slot];
    SCOPED_TRACE("slot " + std::to_string(slot) + " (" +
                 std::string(name.empty() ? "reserved" : name) + ")");
    const auto word = flash_word(kFlashBase + 4 * static_cast<std::uint32_t>(slot));
    ASSERT_TRUE(word.has_value()) << "the table is not in the flash image";
    if (name.empty()) {
      EXPECT_EQ(hex(*word), hex(0));
      continue;
    }
    // Cortex-M takes bit 0 of a vector as the Thumb state and faults if it is clear. ELF sets the
    // same bit in a Thumb function's symbol value, so word and symbol compare below without
    // masking.
    EXPECT_EQ(*word & 1u, 1u) << hex(*word) << " is not a Thumb address";
    const elf::Symbol* handler = image().symbol(name);
    ASSERT_NE(handler, nullptr) << "no function " << name;
    EXPECT_EQ(handler->type, kFunc);
    EXPECT_EQ(hex(*word), hex(handler->value));
  }
}

TEST_F(ImageTest, DeviceDefaultsAreDistinctReplaceableSelfBranches) {
  std::set<std::uint32_t> addresses;
  unsigned defaults = 0;
  // Starts at 16 to leave out the core's own exceptions, whose handlers need not be default ones.
  for (std::size_t slot = 16; slot < kSlots.size(); ++slot) {
    const std::string_view name = kSlots[slot];
    if (name.empty()) continue;
    SCOPED_TRACE(std::string(name));
    ++defaults;
    const elf::Symbol* handler = image().symbol(name);
    ASSERT_NE(handler, nullptr);
    // A weak definition gives way at link time to an ordinary one of the same name, which is how
    // an application supplies its own handler.
    EXPECT_EQ(handler->binding, kWeak) << "not replaceable";
    // insert reports false for an address already seen. With distinct addresses, the program
    // counter of a core stuck in a default handler tells which interrupt arrived.
    EXPECT_TRUE(addresses.insert(handler->value).second) << "shares its address with another";
    // Clears the Thumb bit; with it left in, the two reads would start one byte into the
    // instruction.
    const std::uint32_t code = handler->value & ~1u;
    const auto lo = flash_byte(code);
    const auto hi = flash_byte(code + 1);
    ASSERT_TRUE(lo && hi);
    EXPECT_EQ(hex(static_cast<std::uint32_t>(*lo | *hi << 8)), hex(kBranchToItself))
        << "the body is not a branch to itself";
    EXPECT_EQ(handler->size, 2u) << "anything beside the branch to itself";
  }
  // The 82 device slots less the 16 reserved ones in kSlots. Adding or removing a name there
  // changes this count.
  EXPECT_EQ(defaults, 66u);
  const elf::Symbol* reset = image().symbol("Reset_Handler");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->binding, kWeak) << "Reset_Handler is not replaceable";
}

TEST_F(ImageTest, ApplicationHooksReplaceTheHalDefaults) {
  // The board hooks are linked from the application, not the HAL's empty weak defaults: nothing
  // but the weak reference asks for them, so a link that leaves the application's objects out
  // unless referenced would silently keep the defaults.
  for (const std::string_view hook : {"HAL_MspInit", "HAL_ADC_MspInit"}) {
    // Looked up through function_named because a hook may have C or C++ linkage.
    const elf::Symbol* s = function_named(hook);
    ASSERT_NE(s, nullptr) << hook;
    EXPECT_EQ(s->binding, kGlobal) << hook << " is the HAL's weak default";
  }
}

// The functions a debugger session or a stop report names are functions of their own in the
// image under their own names, not only inlined into a caller or replaced by a copy specialised
// for its arguments (a name with a suffix such as ".constprop.0").
TEST_F(ImageTest, NamedFunctionsKeepTheirOwnBodiesAndNames) {
  for (const std::string_view name : {"main",
                                      "SystemInit",
                                      "SystemClock_Config",
                                      "MX_GPIO_Init",
                                      "MX_ADC1_Init",
                                      "HAL_MspInit",
                                      "HAL_ADC_MspInit",
                                      "HAL_Init",
                                      "HAL_InitTick",
                                      "HAL_IncTick",
                                      "HAL_GetTick",
                                      "HAL_NVIC_SetPriorityGrouping",
                                      "HAL_NVIC_SetPriority",
                                      "HAL_SYSTICK_Config",
                                      "HAL_SYSTICK_CLKSourceConfig",
                                      "HAL_SYSTICK_IRQHandler",
                                      "HAL_SYSTICK_Callback",
                                      "HAL_RCC_OscConfig",
                                      "HAL_RCC_ClockConfig",
                                      "HAL_RCC_GetSysClockFreq",
                                      "HAL_RCC_GetHCLKFreq",
                                      "HAL_RCCEx_PeriphCLKConfig",
                                      "HAL_ADC_Init",
                                      "HAL_ADC_Start",
                                      "HAL_ADC_PollForConversion",
                                      "HAL_ADC_GetValue",
                                      "HAL_ADC_Stop",
                                      "HAL_ADC_ConfigChannel",
                                      "HAL_ADCEx_Calibration_Start",
                                      "HAL_ADCEx_Calibration_GetValue"}) {
    const std::string mangled = "_Z" + std::to_string(name.size()) + std::string(name);
    bool found = false;
    for (const auto& s : image().symbols) {
      // A symbol of size 0 has no body of its own to stop in, so it does not count.
      if (s.type != kFunc || s.size == 0) continue;
      // The prefix match alone would accept a specialised copy such as _Z8HAL_Initv.constprop.0,
      // so a dot rules it out. Such copies may exist beside the plain function; one plain match is
      // enough.
      if (s.name == name || (s.name.starts_with(mangled) && s.name.find('.') == std::string::npos))
        found = true;
    }
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(ImageTest, EntryAddressIsTheRuntimeStart) {
  const std::uint32_t start = address_of("_start");
  EXPECT_EQ(hex(image().entry), hex(start));
  EXPECT_EQ(image().entry & 1u, 1u) << "Thumb entry";
  // The ELF entry and the reset vector are separate ways in: the core takes slot 1 of the table at
  // reset, while a loader that follows the ELF header begins at _start.
  EXPECT_NE(image().entry, address_of("Reset_Handler"));
}

TEST_F(ImageTest, RamRegionsLieWhereTheLayoutPutsThem) {
  struct Region {
    const char* section;
    std::uint32_t address;
    std::uint32_t size;
    bool exact;  // else at most
  };
  // The regions follow one another: .data may reach 0x200001EC, .stack fills 0x200001F0 to
  // 0x200005F0, .heap runs on to 0x200007F0, and .bss may reach 0x20000974. Stack and heap sizes
  // are fixed by the layout, so they must match exactly; .data and .bss depend on the variables
  // linked in, so they have only an upper limit.
  for (const Region& r :
       {Region{".data", 0x20000000u, 0x1ECu, false}, Region{".stack", 0x200001F0u, 0x400u, true},
        Region{".heap", 0x200005F0u, 0x200u, true}, Region{".bss", 0x200007F0u, 0x184u, false}}) {
    SCOPED_TRACE(r.section);
    const elf::Section& s = section(r.section);
    EXPECT_EQ(hex(s.addr), hex(r.address));
    if (r.exact) {
      EXPECT_EQ(s.size, r.size);
    } else {
      EXPECT_LE(s.size, r.size);
    }
  }
  // The stack's top and the heap's start are one address: the stack grows down from it and the
  // heap lies above.
  EXPECT_EQ(hex(address_of("__stack_top")), hex(0x200005F0u));
  EXPECT_EQ(hex(address_of("__heap_start__")), hex(0x200005F0u));
  EXPECT_EQ(hex(address_of("__heap_end__")), hex(0x200007F0u));

  // What the runtime start zeroes is the whole zero-initialised region, and the variables that
  // must start at 0 lie in it; SystemCoreClock lies in the initialised data.
  const elf::Section& bss = section(".bss");
  EXPECT_EQ(hex(address_of("__bss_start__")), hex(bss.addr));
  EXPECT_EQ(hex(address_of("__bss_end__")), hex(bss.addr + bss.size));
  for (const char* zeroed : {"hadc1", "uwTick"}) {
    const std::uint32_t a = address_of(zeroed);
    EXPECT_TRUE(a >= bss.addr && a < bss.addr + bss.size) << zeroed << " at " << hex(a);
  }
  const elf::Section& data = section(".data");
  const std::uint32_t clock = address_of("SystemCoreClock");
  EXPECT_TRUE(clock >= data.addr && clock < data.addr + data.size) << hex(clock);
}

TEST_F(ImageTest, FlashHoldsTheTableThenCodeThenTheDataImage) {
  const elf::Section& table = section(".vectors");
  const std::uint32_t data_load = address_of("__data_load__");
  const std::uint32_t data_size = section(".data").size;
  std::uint32_t flash_end = 0;
  for (const auto& s : image().sections) {
    // Selects by run address, so .data, which runs at 0x20000000, is skipped here and its flash
    // copy is checked through __data_load__. Sections with no address in flash, such as debug
    // information, drop out too.
    if (s.addr < kFlashBase || s.addr >= kFlashBase + kFlashSize || s.size == 0) continue;
    SCOPED_TRACE(s.name);
    if (s.name != ".vectors") {
      EXPECT_GE(s.addr, table.addr + table.size);
    }
    EXPECT_LE(s.addr + s.size, data_load) << "runs into the data image";
    flash_end = std::max(flash_end, s.addr + s.size);
  }
  EXPECT_GE(data_load, flash_end);
  // The flash copy of .data is as long as the section itself, and its end may touch but not pass
  // 0x08040000.
  EXPECT_LE(data_load + data_size, kFlashBase + kFlashSize);
}

TEST_F(ImageTest, InitialisedDataRestoreExactlyFromTheirFlashImage) {
  const elf::Section& data = section(".data");
  const std::uint32_t start = address_of("__data_start__");
  const std::uint32_t end = address_of("__data_end__");
  const std::uint32_t load = address_of("__data_load__");
  EXPECT_EQ(hex(start), hex(data.addr));
  ASSERT_EQ(end - start, data.size) << "the runtime start copies another length";
  // Fatal, because the loop indexes data.data up to data.size.
  ASSERT_EQ(data.data.size(), data.size);
  // The bytes the runtime start copies are the data section's contents.
  for (std::uint32_t i = 0; i < data.size; ++i) {
    const auto b = flash_byte(load + i);
    ASSERT_TRUE(b.has_value()) << "flash holds no byte at " << hex(load + i);
    ASSERT_EQ(*b, data.data[i]) << "at offset " << i << " of the initialised data";
  }
  const std::uint32_t clock = address_of("SystemCoreClock");
  // A variable lies at the same offset in the flash copy as in RAM, so its distance from
  // __data_start__ is added to the load address.
  EXPECT_EQ(flash_word(load + (clock - start)).value_or(0), 8000000u)
      << "SystemCoreClock's initial value";
}

TEST_F(ImageTest, FormattedOutputIsIntegerOnly) {
  EXPECT_EQ(image().symbol("_printf_float"), nullptr) << "floating-point printf linked in";
}

}  // namespace
