// The target MCU's registers: Cortex-M4 system control space and the device blocks the firmware
// uses (RCC, FLASH, PWR, ADC1-ADC4 and their two common blocks), with the bit-band aliases and
// the interrupt numbers. One record per block, registers in address order, every offset checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/memory_map.h"
#include "device/reg.h"

// ---------------------------------------------------------------------------------------------
// Interrupt numbers: negative for the Cortex-M system exceptions, 0..81 for device interrupts.
enum IRQn_Type : std::int8_t {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_TSC_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_2_IRQn = 18,
  USB_HP_CAN_TX_IRQn = 19,
  USB_LP_CAN_RX0_IRQn = 20,
  CAN_RX1_IRQn = 21,
  CAN_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM15_IRQn = 24,
  TIM1_UP_TIM16_IRQn = 25,
  TIM1_TRG_COM_TIM17_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  USBWakeUp_IRQn = 42,
  TIM8_BRK_IRQn = 43,
  TIM8_UP_IRQn = 44,
  TIM8_TRG_COM_IRQn = 45,
  TIM8_CC_IRQn = 46,
  ADC3_IRQn = 47,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Channel1_IRQn = 56,
  DMA2_Channel2_IRQn = 57,
  DMA2_Channel3_IRQn = 58,
  DMA2_Channel4_IRQn = 59,
  DMA2_Channel5_IRQn = 60,
  ADC4_IRQn = 61,
  COMP1_2_3_IRQn = 64,
  COMP4_5_6_IRQn = 65,
  COMP7_IRQn = 66,
  USB_HP_IRQn = 74,
  USB_LP_IRQn = 75,
  USBWakeUp_RMP_IRQn = 76,
  FPU_IRQn = 81,
};

// ---------------------------------------------------------------------------------------------
// Memory map.
// Memory map (device/memory_map.h describes the regions).
inline constexpr std::uint32_t FLASH_BASE = memory_map::kFlash.base;
inline constexpr std::uint32_t FLASH_SIZE = memory_map::kFlash.size;
inline constexpr std::uint32_t SRAM_BASE = memory_map::kSram.base;
inline constexpr std::uint32_t SRAM_SIZE = memory_map::kSram.size;
inline constexpr std::uint32_t PERIPH_BASE = memory_map::kPeripheralBase;
inline constexpr std::uint32_t PERIPH_BB_BASE = memory_map::kBitBand.base;

inline constexpr std::uint32_t PWR_BASE = memory_map::kPwr.base;
inline constexpr std::uint32_t RCC_BASE = memory_map::kRcc.base;
inline constexpr std::uint32_t FLASH_R_BASE = memory_map::kFlashInterface.base;
inline constexpr std::uint32_t ADC1_BASE = memory_map::kAdc1;
inline constexpr std::uint32_t ADC2_BASE = memory_map::kAdc2;
inline constexpr std::uint32_t ADC12_COMMON_BASE = memory_map::kAdc12Common;
inline constexpr std::uint32_t ADC3_BASE = memory_map::kAdc3;
inline constexpr std::uint32_t ADC4_BASE = memory_map::kAdc4;
inline constexpr std::uint32_t ADC34_COMMON_BASE = memory_map::kAdc34Common;

inline constexpr std::uint32_t SCS_BASE = memory_map::kScs.base;
inline constexpr std::uint32_t SysTick_BASE = memory_map::kSysTick;
inline constexpr std::uint32_t NVIC_BASE = memory_map::kNvic;
inline constexpr std::uint32_t SCB_BASE = memory_map::kScb;

// Peripheral bit-band alias of one bit: writing 1 or 0 there sets or clears that bit alone.
constexpr std::uint32_t periph_bitband(std::uint32_t reg_address, unsigned bit) {
  return PERIPH_BB_BASE + (reg_address - PERIPH_BASE) * 32u + bit * 4u;
}

// ---------------------------------------------------------------------------------------------
// ADC: one converter.
struct ADC_TypeDef {
  Reg32 ISR;           // 0x00 interrupt and status
  Reg32 IER;           // 0x04 interrupt enable
  Reg32 CR;            // 0x08 control
  Reg32 CFGR;          // 0x0C configuration
  Reg32 RESERVED0;     // 0x10
  Reg32 SMPR1;         // 0x14 sampling time, channels 1-9
  Reg32 SMPR2;         // 0x18 sampling time, channels 10-18
  Reg32 RESERVED1;     // 0x1C
  Reg32 TR1;           // 0x20 analog watchdog thresholds
  Reg32 TR2;           // 0x24
  Reg32 TR3;           // 0x28
  Reg32 RESERVED2;     // 0x2C
  Reg32 SQR1;          // 0x30 regular sequence: L, ranks 1-4
  Reg32 SQR2;          // 0x34 ranks 5-9
  Reg32 SQR3;          // 0x38 ranks 10-14
  Reg32 SQR4;          // 0x3C ranks 15-16
  Reg32 DR;            // 0x40 regular data
  Reg32 RESERVED3[2];  // 0x44
  Reg32 JSQR;          // 0x4C injected sequence
  Reg32 RESERVED4[4];  // 0x50
  Reg32 OFR1;          // 0x60 offsets
  Reg32 OFR2;          // 0x64
  Reg32 OFR3;          // 0x68
  Reg32 OFR4;          // 0x6C
  Reg32 RESERVED5[4];  // 0x70
  Reg32 JDR1;          // 0x80 injected data
  Reg32 JDR2;          // 0x84
  Reg32 JDR3;          // 0x88
  Reg32 JDR4;          // 0x8C
  Reg32 RESERVED6[4];  // 0x90
  Reg32 AWD2CR;        // 0xA0
  Reg32 AWD3CR;        // 0xA4
  Reg32 RESERVED7[2];  // 0xA8
  Reg32 DIFSEL;        // 0xB0 differential mode selection
  Reg32 CALFACT;       // 0xB4 calibration factors
};
static_assert(offsetof(ADC_TypeDef, ISR) == 0x00);
static_assert(offsetof(ADC_TypeDef, IER) == 0x04);
static_assert(offsetof(ADC_TypeDef, CR) == 0x08);
static_assert(offsetof(ADC_TypeDef, CFGR) == 0x0C);
static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x14);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x18);
static_assert(offsetof(ADC_TypeDef, TR1) == 0x20);
static_assert(offsetof(ADC_TypeDef, TR2) == 0x24);
static_assert(offsetof(ADC_TypeDef, TR3) == 0x28);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x30);
static_assert(offsetof(ADC_TypeDef, SQR2) == 0x34);
static_assert(offsetof(ADC_TypeDef, SQR3) == 0x38);
static_assert(offsetof(ADC_TypeDef, SQR4) == 0x3C);
static_assert(offsetof(ADC_TypeDef, DR) == 0x40);
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x4C);
static_assert(offsetof(ADC_TypeDef, OFR1) == 0x60);
static_assert(offsetof(ADC_TypeDef, OFR2) == 0x64);
static_assert(offsetof(ADC_TypeDef, OFR3) == 0x68);
static_assert(offsetof(ADC_TypeDef, OFR4) == 0x6C);
static_assert(offsetof(ADC_TypeDef, JDR1) == 0x80);
static_assert(offsetof(ADC_TypeDef, JDR2) == 0x84);
static_assert(offsetof(ADC_TypeDef, JDR3) == 0x88);
static_assert(offsetof(ADC_TypeDef, JDR4) == 0x8C);
static_assert(offsetof(ADC_TypeDef, AWD2CR) == 0xA0);
static_assert(offsetof(ADC_TypeDef, AWD3CR) == 0xA4);
static_assert(offsetof(ADC_TypeDef, DIFSEL) == 0xB0);
static_assert(offsetof(ADC_TypeDef, CALFACT) == 0xB4);
static_assert(sizeof(ADC_TypeDef) == 0xB8);

// ADC common block, shared by the two converters of a pair.
struct ADC_Common_TypeDef {
  Reg32 CSR;       // 0x00 common status
  Reg32 RESERVED;  // 0x04
  Reg32 CCR;       // 0x08 common control
  Reg32 CDR;       // 0x0C common regular data (dual mode)
};
static_assert(offsetof(ADC_Common_TypeDef, CSR) == 0x00);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x08);
static_assert(offsetof(ADC_Common_TypeDef, CDR) == 0x0C);
static_assert(sizeof(ADC_Common_TypeDef) == 0x10);

// Reset and clock control.
struct RCC_TypeDef {
  Reg32 CR;        // 0x00 clock control
  Reg32 CFGR;      // 0x04 clock configuration
  Reg32 CIR;       // 0x08 clock interrupt
  Reg32 APB2RSTR;  // 0x0C
  Reg32 APB1RSTR;  // 0x10
  Reg32 AHBENR;    // 0x14
  Reg32 APB2ENR;   // 0x18
  Reg32 APB1ENR;   // 0x1C
  Reg32 BDCR;      // 0x20 backup domain control
  Reg32 CSR;       // 0x24 control and status
  Reg32 AHBRSTR;   // 0x28
  Reg32 CFGR2;     // 0x2C PREDIV, ADC prescalers
  Reg32 CFGR3;     // 0x30 peripheral clock selections
};
static_assert(offsetof(RCC_TypeDef, CR) == 0x00);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CIR) == 0x08);
static_assert(offsetof(RCC_TypeDef, APB2RSTR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x10);
static_assert(offsetof(RCC_TypeDef, AHBENR) == 0x14);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x18);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C);
static_assert(offsetof(RCC_TypeDef, BDCR) == 0x20);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24);
static_assert(offsetof(RCC_TypeDef, AHBRSTR) == 0x28);
static_assert(offsetof(RCC_TypeDef, CFGR2) == 0x2C);
static_assert(offsetof(RCC_TypeDef, CFGR3) == 0x30);
static_assert(sizeof(RCC_TypeDef) == 0x34);

// Flash interface: only the access control register is used.
struct FLASH_TypeDef {
  Reg32 ACR;  // 0x00 access control: latency, prefetch
};
static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00);
static_assert(sizeof(FLASH_TypeDef) == 0x04);

// Power control: only the control register is used.
struct PWR_TypeDef {
  Reg32 CR;  // 0x00 power control: DBP
};
static_assert(offsetof(PWR_TypeDef, CR) == 0x00);
static_assert(sizeof(PWR_TypeDef) == 0x04);

// System control block (0xE000ED00).
struct SCB_TypeDef {
  Reg32 CPUID;         // 0x00
  Reg32 ICSR;          // 0x04 interrupt control and state
  Reg32 VTOR;          // 0x08 vector table offset
  Reg32 AIRCR;         // 0x0C application interrupt and reset control
  Reg32 SCR;           // 0x10
  Reg32 CCR;           // 0x14
  Reg8 SHP[12];        // 0x18 system handler priority bytes (exceptions 4..15)
  Reg32 SHCSR;         // 0x24
  Reg32 CFSR;          // 0x28
  Reg32 HFSR;          // 0x2C
  Reg32 DFSR;          // 0x30
  Reg32 MMFAR;         // 0x34
  Reg32 BFAR;          // 0x38
  Reg32 AFSR;          // 0x3C
  Reg32 PFR[2];        // 0x40
  Reg32 DFR;           // 0x48
  Reg32 ADR;           // 0x4C
  Reg32 MMFR[4];       // 0x50
  Reg32 ISAR[5];       // 0x60
  Reg32 RESERVED0[5];  // 0x74
  Reg32 CPACR;         // 0x88 coprocessor access control
};
static_assert(offsetof(SCB_TypeDef, ICSR) == 0x04);
static_assert(offsetof(SCB_TypeDef, VTOR) == 0x08);
static_assert(offsetof(SCB_TypeDef, AIRCR) == 0x0C);
static_assert(offsetof(SCB_TypeDef, SHP) == 0x18);
static_assert(offsetof(SCB_TypeDef, SHCSR) == 0x24);
static_assert(offsetof(SCB_TypeDef, CPACR) == 0x88);
static_assert(sizeof(SCB_TypeDef) == 0x8C);

// SysTick timer (0xE000E010).
struct SysTick_TypeDef {
  Reg32 CTRL;   // 0x00 control and status
  Reg32 LOAD;   // 0x04 reload value
  Reg32 VAL;    // 0x08 current value
  Reg32 CALIB;  // 0x0C calibration
};
static_assert(offsetof(SysTick_TypeDef, CTRL) == 0x00);
static_assert(offsetof(SysTick_TypeDef, LOAD) == 0x04);
static_assert(offsetof(SysTick_TypeDef, VAL) == 0x08);
static_assert(offsetof(SysTick_TypeDef, CALIB) == 0x0C);
static_assert(sizeof(SysTick_TypeDef) == 0x10);

// Nested vectored interrupt controller (0xE000E100); the firmware uses the priority bytes only.
struct NVIC_TypeDef {
  Reg32 ISER[8];  // 0x000 set enable
  Reg32 RESERVED0[24];
  Reg32 ICER[8];  // 0x080 clear enable
  Reg32 RESERVED1[24];
  Reg32 ISPR[8];  // 0x100 set pending
  Reg32 RESERVED2[24];
  Reg32 ICPR[8];  // 0x180 clear pending
  Reg32 RESERVED3[24];
  Reg32 IABR[8];  // 0x200 active
  Reg32 RESERVED4[56];
  Reg8 IP[240];  // 0x300 priority bytes, one per device interrupt (0xE000E400)
};
static_assert(offsetof(NVIC_TypeDef, ICER) == 0x080);
static_assert(offsetof(NVIC_TypeDef, ISPR) == 0x100);
static_assert(offsetof(NVIC_TypeDef, IABR) == 0x200);
static_assert(offsetof(NVIC_TypeDef, IP) == 0x300);
static_assert(NVIC_BASE + offsetof(NVIC_TypeDef, IP) == 0xE000E400u);

// ---------------------------------------------------------------------------------------------
// Block pointers.
#define ADC1 (block_at<ADC_TypeDef>(ADC1_BASE))
#define ADC2 (block_at<ADC_TypeDef>(ADC2_BASE))
#define ADC3 (block_at<ADC_TypeDef>(ADC3_BASE))
#define ADC4 (block_at<ADC_TypeDef>(ADC4_BASE))
#define ADC12_COMMON (block_at<ADC_Common_TypeDef>(ADC12_COMMON_BASE))
#define ADC34_COMMON (block_at<ADC_Common_TypeDef>(ADC34_COMMON_BASE))
#define RCC (block_at<RCC_TypeDef>(RCC_BASE))
#define FLASH (block_at<FLASH_TypeDef>(FLASH_R_BASE))
#define PWR (block_at<PWR_TypeDef>(PWR_BASE))
#define SCB (block_at<SCB_TypeDef>(SCB_BASE))
#define SysTick (block_at<SysTick_TypeDef>(SysTick_BASE))
#define NVIC (block_at<NVIC_TypeDef>(NVIC_BASE))

// Bit-band aliases of the four single RCC bits the clock code writes as a word of 0 or 1.
inline constexpr std::uint32_t RCC_CR_HSION_BB_ADDR = periph_bitband(RCC_BASE + 0x00u, 0);
inline constexpr std::uint32_t RCC_CR_PLLON_BB_ADDR = periph_bitband(RCC_BASE + 0x00u, 24);
inline constexpr std::uint32_t RCC_BDCR_BDRST_BB_ADDR = periph_bitband(RCC_BASE + 0x20u, 16);
inline constexpr std::uint32_t RCC_CSR_LSION_BB_ADDR = periph_bitband(RCC_BASE + 0x24u, 0);
static_assert(RCC_CR_HSION_BB_ADDR == 0x42420000u);
static_assert(RCC_CR_PLLON_BB_ADDR == 0x42420060u);
static_assert(RCC_BDCR_BDRST_BB_ADDR == 0x42420440u);
static_assert(RCC_CSR_LSION_BB_ADDR == 0x42420480u);
#define RCC_CR_HSION_BB (*block_at<Reg32>(RCC_CR_HSION_BB_ADDR))
#define RCC_CR_PLLON_BB (*block_at<Reg32>(RCC_CR_PLLON_BB_ADDR))
#define RCC_BDCR_BDRST_BB (*block_at<Reg32>(RCC_BDCR_BDRST_BB_ADDR))
#define RCC_CSR_LSION_BB (*block_at<Reg32>(RCC_CSR_LSION_BB_ADDR))

// ---------------------------------------------------------------------------------------------
// Register bits. Names are register_field; masks at their bit positions.

// ADC ISR (flags cleared by writing 1)
inline constexpr std::uint32_t ADC_ISR_ADRDY = 0x001u;
inline constexpr std::uint32_t ADC_ISR_EOSMP = 0x002u;
inline constexpr std::uint32_t ADC_ISR_EOC = 0x004u;
inline constexpr std::uint32_t ADC_ISR_EOS = 0x008u;
inline constexpr std::uint32_t ADC_ISR_OVR = 0x010u;
inline constexpr std::uint32_t ADC_ISR_JEOC = 0x020u;
inline constexpr std::uint32_t ADC_ISR_JEOS = 0x040u;
inline constexpr std::uint32_t ADC_ISR_AWD1 = 0x080u;
inline constexpr std::uint32_t ADC_ISR_AWD2 = 0x100u;
inline constexpr std::uint32_t ADC_ISR_AWD3 = 0x200u;
inline constexpr std::uint32_t ADC_ISR_JQOVF = 0x400u;

// ADC CR
inline constexpr std::uint32_t ADC_CR_ADEN = 0x00000001u;
inline constexpr std::uint32_t ADC_CR_ADDIS = 0x00000002u;
inline constexpr std::uint32_t ADC_CR_ADSTART = 0x00000004u;
inline constexpr std::uint32_t ADC_CR_JADSTART = 0x00000008u;
inline constexpr std::uint32_t ADC_CR_ADSTP = 0x00000010u;
inline constexpr std::uint32_t ADC_CR_JADSTP = 0x00000020u;
inline constexpr std::uint32_t ADC_CR_ADVREGEN = 0x30000000u;
inline constexpr std::uint32_t ADC_CR_ADVREGEN_0 = 0x10000000u;
inline constexpr std::uint32_t ADC_CR_ADVREGEN_1 = 0x20000000u;
inline constexpr std::uint32_t ADC_CR_ADCALDIF = 0x40000000u;
inline constexpr std::uint32_t ADC_CR_ADCAL = 0x80000000u;

// ADC CFGR
inline constexpr std::uint32_t ADC_CFGR_DMAEN = 0x00000001u;
inline constexpr std::uint32_t ADC_CFGR_DMACFG = 0x00000002u;
inline constexpr std::uint32_t ADC_CFGR_RES = 0x00000018u;
inline constexpr unsigned ADC_CFGR_RES_Pos = 3;
inline constexpr std::uint32_t ADC_CFGR_ALIGN = 0x00000020u;
inline constexpr std::uint32_t ADC_CFGR_EXTSEL = 0x000003C0u;
inline constexpr std::uint32_t ADC_CFGR_EXTEN = 0x00000C00u;
inline constexpr std::uint32_t ADC_CFGR_OVRMOD = 0x00001000u;
inline constexpr std::uint32_t ADC_CFGR_CONT = 0x00002000u;
inline constexpr unsigned ADC_CFGR_CONT_Pos = 13;
inline constexpr std::uint32_t ADC_CFGR_AUTDLY = 0x00004000u;
inline constexpr unsigned ADC_CFGR_AUTDLY_Pos = 14;
inline constexpr std::uint32_t ADC_CFGR_DISCEN = 0x00010000u;
inline constexpr std::uint32_t ADC_CFGR_DISCNUM = 0x000E0000u;
inline constexpr unsigned ADC_CFGR_DISCNUM_Pos = 17;
inline constexpr std::uint32_t ADC_CFGR_JDISCEN = 0x00100000u;
inline constexpr std::uint32_t ADC_CFGR_JQM = 0x00200000u;
inline constexpr std::uint32_t ADC_CFGR_AWD1SGL = 0x00400000u;
inline constexpr std::uint32_t ADC_CFGR_AWD1EN = 0x00800000u;
inline constexpr std::uint32_t ADC_CFGR_JAWD1EN = 0x01000000u;
inline constexpr std::uint32_t ADC_CFGR_JAUTO = 0x02000000u;
inline constexpr std::uint32_t ADC_CFGR_AWD1CH = 0x7C000000u;

// ADC SMPR1/SMPR2: 3-bit sampling-time code per channel
inline constexpr std::uint32_t ADC_SMPR_FIELD = 0x7u;
// ADC SQR1..SQR4: 5-bit channel per rank; SQR1 L in bits 3:0
inline constexpr std::uint32_t ADC_SQR1_L = 0x0000000Fu;
inline constexpr std::uint32_t ADC_SQR_FIELD = 0x1Fu;

// ADC OFRy
inline constexpr std::uint32_t ADC_OFR_OFFSET = 0x00000FFFu;
inline constexpr std::uint32_t ADC_OFR_OFFSET_CH = 0x7C000000u;
inline constexpr unsigned ADC_OFR_OFFSET_CH_Pos = 26;
inline constexpr std::uint32_t ADC_OFR_OFFSET_EN = 0x80000000u;

// ADC CALFACT
inline constexpr std::uint32_t ADC_CALFACT_CALFACT_S = 0x0000007Fu;
inline constexpr std::uint32_t ADC_CALFACT_CALFACT_D = 0x007F0000u;
inline constexpr unsigned ADC_CALFACT_CALFACT_D_Pos = 16;

// ADC common CCR
inline constexpr std::uint32_t ADC_CCR_DUAL = 0x0000001Fu;
inline constexpr std::uint32_t ADC_CCR_DELAY = 0x00000F00u;
inline constexpr std::uint32_t ADC_CCR_DMACFG = 0x00002000u;
inline constexpr std::uint32_t ADC_CCR_MDMA = 0x0000C000u;
inline constexpr std::uint32_t ADC_CCR_CKMODE = 0x00030000u;
inline constexpr std::uint32_t ADC_CCR_VREFEN = 0x00400000u;
inline constexpr std::uint32_t ADC_CCR_TSEN = 0x00800000u;
inline constexpr std::uint32_t ADC_CCR_VBATEN = 0x01000000u;

// RCC CR
inline constexpr std::uint32_t RCC_CR_HSION = 0x00000001u;
inline constexpr std::uint32_t RCC_CR_HSIRDY = 0x00000002u;
inline constexpr std::uint32_t RCC_CR_HSITRIM = 0x000000F8u;
inline constexpr unsigned RCC_CR_HSITRIM_Pos = 3;
inline constexpr std::uint32_t RCC_CR_HSICAL = 0x0000FF00u;
inline constexpr std::uint32_t RCC_CR_HSEON = 0x00010000u;
inline constexpr std::uint32_t RCC_CR_HSERDY = 0x00020000u;
inline constexpr std::uint32_t RCC_CR_HSEBYP = 0x00040000u;
inline constexpr std::uint32_t RCC_CR_CSSON = 0x00080000u;
inline constexpr std::uint32_t RCC_CR_PLLON = 0x01000000u;
inline constexpr std::uint32_t RCC_CR_PLLRDY = 0x02000000u;

// RCC CFGR
inline constexpr std::uint32_t RCC_CFGR_SW = 0x00000003u;
inline constexpr std::uint32_t RCC_CFGR_SWS = 0x0000000Cu;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSI = 0x00000000u;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSE = 0x00000004u;
inline constexpr std::uint32_t RCC_CFGR_SWS_PLL = 0x00000008u;
inline constexpr std::uint32_t RCC_CFGR_HPRE = 0x000000F0u;
inline constexpr unsigned RCC_CFGR_HPRE_Pos = 4;
inline constexpr std::uint32_t RCC_CFGR_PPRE1 = 0x00000700u;
inline constexpr unsigned RCC_CFGR_PPRE1_Pos = 8;
inline constexpr std::uint32_t RCC_CFGR_PPRE2 = 0x00003800u;
inline constexpr std::uint32_t RCC_CFGR_PLLSRC = 0x00010000u;
inline constexpr std::uint32_t RCC_CFGR_PLLXTPRE = 0x00020000u;
inline constexpr std::uint32_t RCC_CFGR_PLLMUL = 0x003C0000u;
inline constexpr unsigned RCC_CFGR_PLLMUL_Pos = 18;
inline constexpr std::uint32_t RCC_CFGR_USBPRE = 0x00400000u;
inline constexpr std::uint32_t RCC_CFGR_I2SSRC = 0x00800000u;
inline constexpr std::uint32_t RCC_CFGR_MCO = 0x07000000u;

// RCC CIR
inline constexpr std::uint32_t RCC_CIR_LSIRDYF = 0x00000001u;
inline constexpr std::uint32_t RCC_CIR_LSERDYF = 0x00000002u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYF = 0x00000004u;
inline constexpr std::uint32_t RCC_CIR_HSERDYF = 0x00000008u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYF = 0x00000010u;
inline constexpr std::uint32_t RCC_CIR_CSSF = 0x00000080u;
inline constexpr std::uint32_t RCC_CIR_LSIRDYIE = 0x00000100u;
inline constexpr std::uint32_t RCC_CIR_LSERDYIE = 0x00000200u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYIE = 0x00000400u;
inline constexpr std::uint32_t RCC_CIR_HSERDYIE = 0x00000800u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYIE = 0x00001000u;
inline constexpr std::uint32_t RCC_CIR_LSIRDYC = 0x00010000u;
inline constexpr std::uint32_t RCC_CIR_LSERDYC = 0x00020000u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYC = 0x00040000u;
inline constexpr std::uint32_t RCC_CIR_HSERDYC = 0x00080000u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYC = 0x00100000u;
inline constexpr std::uint32_t RCC_CIR_CSSC = 0x00800000u;

// RCC AHBENR
inline constexpr std::uint32_t RCC_AHBENR_DMA1EN = 0x00000001u;
inline constexpr std::uint32_t RCC_AHBENR_SRAMEN = 0x00000004u;
inline constexpr std::uint32_t RCC_AHBENR_FLITFEN = 0x00000010u;
inline constexpr std::uint32_t RCC_AHBENR_IOPAEN = 0x00020000u;
inline constexpr std::uint32_t RCC_AHBENR_IOPBEN = 0x00040000u;
inline constexpr std::uint32_t RCC_AHBENR_IOPCEN = 0x00080000u;
inline constexpr std::uint32_t RCC_AHBENR_IOPDEN = 0x00100000u;
inline constexpr std::uint32_t RCC_AHBENR_IOPFEN = 0x00400000u;
inline constexpr std::uint32_t RCC_AHBENR_ADC12EN = 0x10000000u;
inline constexpr std::uint32_t RCC_AHBENR_ADC34EN = 0x20000000u;

// RCC APB2ENR / APB1ENR
inline constexpr std::uint32_t RCC_APB2ENR_SYSCFGEN = 0x00000001u;
inline constexpr std::uint32_t RCC_APB1ENR_PWREN = 0x10000000u;

// RCC BDCR
inline constexpr std::uint32_t RCC_BDCR_LSEON = 0x00000001u;
inline constexpr std::uint32_t RCC_BDCR_LSERDY = 0x00000002u;
inline constexpr std::uint32_t RCC_BDCR_LSEBYP = 0x00000004u;
inline constexpr std::uint32_t RCC_BDCR_LSEDRV = 0x00000018u;
inline constexpr std::uint32_t RCC_BDCR_RTCSEL = 0x00000300u;
inline constexpr std::uint32_t RCC_BDCR_RTCEN = 0x00008000u;
inline constexpr std::uint32_t RCC_BDCR_BDRST = 0x00010000u;

// RCC CSR
inline constexpr std::uint32_t RCC_CSR_LSION = 0x00000001u;
inline constexpr std::uint32_t RCC_CSR_LSIRDY = 0x00000002u;

// RCC CFGR2
inline constexpr std::uint32_t RCC_CFGR2_PREDIV = 0x0000000Fu;
inline constexpr std::uint32_t RCC_CFGR2_ADC12PRES = 0x000001F0u;
inline constexpr std::uint32_t RCC_CFGR2_ADC34PRES = 0x00003E00u;

// RCC CFGR3
inline constexpr std::uint32_t RCC_CFGR3_USART1SW = 0x00000003u;
inline constexpr std::uint32_t RCC_CFGR3_I2C1SW = 0x00000010u;
inline constexpr std::uint32_t RCC_CFGR3_I2C2SW = 0x00000020u;
inline constexpr std::uint32_t RCC_CFGR3_TIM1SW = 0x00000100u;
inline constexpr std::uint32_t RCC_CFGR3_TIM8SW = 0x00000200u;
inline constexpr std::uint32_t RCC_CFGR3_USART2SW = 0x00030000u;
inline constexpr std::uint32_t RCC_CFGR3_USART3SW = 0x000C0000u;
inline constexpr std::uint32_t RCC_CFGR3_UART4SW = 0x00300000u;
inline constexpr std::uint32_t RCC_CFGR3_UART5SW = 0x00C00000u;

// FLASH ACR
inline constexpr std::uint32_t FLASH_ACR_LATENCY = 0x00000007u;
inline constexpr std::uint32_t FLASH_ACR_HLFCYA = 0x00000008u;
inline constexpr std::uint32_t FLASH_ACR_PRFTBE = 0x00000010u;
inline constexpr std::uint32_t FLASH_ACR_PRFTBS = 0x00000020u;

// PWR CR
inline constexpr std::uint32_t PWR_CR_DBP = 0x00000100u;

// SCB
inline constexpr std::uint32_t SCB_ICSR_PENDSTCLR = 0x02000000u;
inline constexpr std::uint32_t SCB_ICSR_PENDSTSET = 0x04000000u;
inline constexpr std::uint32_t SCB_ICSR_PENDSVCLR = 0x08000000u;
inline constexpr std::uint32_t SCB_ICSR_PENDSVSET = 0x10000000u;
inline constexpr std::uint32_t SCB_ICSR_NMIPENDSET = 0x80000000u;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY = 0x05FA0000u;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFF0000u;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT = 0xFA050000u;
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP = 0x00000700u;
inline constexpr unsigned SCB_AIRCR_PRIGROUP_Pos = 8;
inline constexpr std::uint32_t SCB_CPACR_CP10_CP11 = 0x00F00000u;

// SysTick
inline constexpr std::uint32_t SysTick_CTRL_ENABLE = 0x00000001u;
inline constexpr std::uint32_t SysTick_CTRL_TICKINT = 0x00000002u;
inline constexpr std::uint32_t SysTick_CTRL_CLKSOURCE = 0x00000004u;
inline constexpr std::uint32_t SysTick_CTRL_COUNTFLAG = 0x00010000u;
inline constexpr std::uint32_t SysTick_LOAD_RELOAD = 0x00FFFFFFu;

// Implemented priority bits of the core: bits 7:4 of each 8-bit priority field.
inline constexpr unsigned NVIC_PRIO_BITS = 4;
