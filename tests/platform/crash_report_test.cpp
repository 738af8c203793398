// A fatal fault on any thread writes exactly one crash line on standard error.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include "platform/crash_report.h"
#include "platform/native_thread.h"

namespace pelgo {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

const char* const kLinePrefix = "FATAL Windows exception 0x";

// Addresses and operands come through volatile globals so the compiler cannot see the
// fault coming and fold it away.
volatile std::uintptr_t g_address = 0;
volatile int g_divisor = 0;
volatile int g_sink = 0;
volatile bool g_forever = true;

[[gnu::noinline]] void readAt(std::uintptr_t address) {
  g_address = address;
  g_sink = *reinterpret_cast<volatile int*>(g_address);
}

[[gnu::noinline]] void writeAt(std::uintptr_t address) {
  g_address = address;
  *reinterpret_cast<volatile int*>(g_address) = 1;
}

[[gnu::noinline]] void divideByZero() {
  g_divisor = 0;
  g_sink = (g_sink + 1000) / g_divisor;
}

[[gnu::noinline]] int recurseForever(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (!g_forever) return frame[0];
  return recurseForever(depth + 1) + frame[0];
}

void onThread(void (*body)()) {
  NativeThread t;
  ASSERT_TRUE(startNativeThread(t, kWorkerStackBytes, body));
  joinNativeThread(t);
}

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer owns the fault handlers";
  }
};

TEST_F(CrashReport, ReadAccessViolationNamesTheTarget) {
  EXPECT_EXIT(
      {
        installCrashReport();
        readAt(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV),
      "^FATAL Windows exception 0xC0000005 ip=0x[0-9a-f]+ base=0x[0-9a-f]+ rva=0x[0-9A-F]+ "
      "operation=read target=0x10\n$");
}

TEST_F(CrashReport, WriteAccessViolationOnAnotherThread) {
  EXPECT_EXIT(
      {
        installCrashReport();
        onThread([] { writeAt(0x20); });
      },
      ::testing::KilledBySignal(SIGSEGV), "operation=write target=0x20\n$");
}

TEST_F(CrashReport, IntegerDivideByZero) {
  EXPECT_EXIT(
      {
        installCrashReport();
        divideByZero();
      },
      ::testing::KilledBySignal(SIGFPE), "^FATAL Windows exception 0xC0000094 .* operation=unknown target=\\(nil\\)\n$");
}

TEST_F(CrashReport, IllegalInstruction) {
  EXPECT_EXIT(
      {
        installCrashReport();
        __builtin_trap();
      },
      ::testing::KilledBySignal(SIGILL), "^FATAL Windows exception 0xC000001D .* operation=unknown");
}

TEST_F(CrashReport, StackOverflowOnAWorkerThread) {
  EXPECT_EXIT(
      {
        installCrashReport();
        onThread([] { recurseForever(0); });
      },
      ::testing::KilledBySignal(SIGSEGV), "^FATAL Windows exception 0xC00000FD .* operation=unknown target=\\(nil\\)\n$");
}

TEST_F(CrashReport, RvaIsTheOffsetIntoTheImage) {
  // The faulting instruction lies inside this executable, so ip - base is small and
  // positive; an address below the image would print 0x0.
  EXPECT_EXIT(
      {
        installCrashReport();
        readAt(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV), "rva=0x[1-9A-F][0-9A-F]{0,7} operation");
}

TEST(NativeThread, RunsTheBodyWithTheRequestedStack) {
  NativeThread t;
  int ran = 0;
  ASSERT_TRUE(startNativeThread(t, kProtocolStackBytes, [&ran] {
    // A frame this large only fits in a stack of the requested size.
    volatile char big[12u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    ran = big[0] + big[sizeof big - 1];
  }));
  joinNativeThread(t);
  EXPECT_EQ(ran, 3);
  joinNativeThread(t);  // joining again is harmless
}

}  // namespace
}  // namespace pelgo
