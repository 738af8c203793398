/*
 * Turns a fatal signal into one report line on standard error and then lets the process die of
 * that same signal. installCrashReport records the executable's load base and installs
 * onFatalSignal for the four signals in kFatalSignals, to run on the alternate stack. Each
 * thread's ThreadCrashGuard supplies that alternate stack and the thread's lowest stack address,
 * which the handler needs to tell a stack overflow from other access faults. The handler turns the
 * signal, the instruction pointer and the x86 fault error code into the line's fields, formats it
 * into a stack buffer, writes it with write(), and then restores the default action and raises the
 * signal again.
 */
#include "platform/crash_report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

namespace pelgo {
namespace {

// The crash line keeps the exception codes that front ends and testers already parse.
constexpr unsigned long kAccessViolation = 0xC0000005ul;
constexpr unsigned long kIllegalInstruction = 0xC000001Dul;
constexpr unsigned long kFloatInvalid = 0xC0000090ul;
constexpr unsigned long kIntegerDivideByZero = 0xC0000094ul;
constexpr unsigned long kIntegerOverflow = 0xC0000095ul;
constexpr unsigned long kStackOverflow = 0xC00000FDul;

// x86 page-fault error code bits, as the kernel passes them in the signal context.
constexpr std::uint64_t kFaultWrite = 1u << 1;
constexpr std::uint64_t kFaultInstructionFetch = 1u << 4;

// Larger than the default guard page so that a frame that jumps well past the end of
// the stack still counts as an overflow.
constexpr std::uintptr_t kOverflowMargin = 256 * 1024;

constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Set once by installCrashReport. When dladdr fails it stays null, so rva equals the raw
// instruction pointer.
void* g_imageBase = nullptr;

// Lowest usable address of this thread's stack (0 when unknown).
thread_local std::uintptr_t t_stackLow = 0;

// pthread_attr_getstack reports the lowest address of the calling thread's stack. Any failure
// gives 0, which turns off overflow detection for the thread.
std::uintptr_t currentStackLow() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : 0;
}

// Accepts faults in [low - margin, low + margin). It is written as faultAddress + margin >= low so
// that low - margin cannot wrap when low is small. For example, with low = 0x10000000 and a margin
// of 0x40000, a fault at 0x0FFF0000 counts as an overflow.
bool isStackOverflow(std::uintptr_t faultAddress) {
  const std::uintptr_t low = t_stackLow;
  if (low == 0) return false;
  return faultAddress + kOverflowMargin >= low && faultAddress < low + kOverflowMargin;
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
  unsigned long code = 0;
  void* ip = nullptr;
  const char* operation = "unknown";
  void* target = nullptr;

  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  // Only x86-64 reads the instruction pointer. Elsewhere ip stays null, and rva is 0 unless the
  // image base is also null.
  if (uc) ip = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#endif
  const std::uintptr_t faultAddress = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;

  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      // Only SIGSEGV is tested for overflow. An overflow leaves target null and operation
      // "unknown", because the fault address lies in the guard area and not in data.
      if (sig == SIGSEGV && isStackOverflow(faultAddress)) {
        code = kStackOverflow;
        break;
      }
      code = kAccessViolation;
      target = reinterpret_cast<void*>(faultAddress);
#if defined(__x86_64__)
      if (sig == SIGSEGV && uc) {
        const auto err = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
        // An instruction fetch takes precedence over a write. A fault with neither bit set is
        // reported as a read.
        operation = (err & kFaultInstructionFetch) ? "execute" : (err & kFaultWrite) ? "write" : "read";
      }
#endif
      break;
    case SIGILL:
      code = kIllegalInstruction;
      break;
    case SIGFPE:
      // Integer divide and integer overflow get their own codes. Every other SIGFPE code, and a
      // missing siginfo, is reported as kFloatInvalid.
      code = (info && info->si_code == FPE_INTDIV)   ? kIntegerDivideByZero
             : (info && info->si_code == FPE_INTOVF) ? kIntegerOverflow
                                                     : kFloatInvalid;
      break;
    default:
      break;
  }

  const auto ipValue = reinterpret_cast<std::uintptr_t>(ip);
  const auto baseValue = reinterpret_cast<std::uintptr_t>(g_imageBase);
  // rva is 0 when ip lies below the image base, for example when ip is null and the base is known.
  const unsigned long long rva = ipValue >= baseValue ? ipValue - baseValue : 0;

  char line[256];
  const int n = std::snprintf(line, sizeof line,
                              "FATAL Windows exception 0x%08lX ip=%p base=%p rva=0x%llX operation=%s target=%p\n",
                              code, ip, g_imageBase, rva, operation, target);
  if (n > 0) {
    // snprintf returns the length it would have written. A truncated line is cut to the buffer
    // minus its terminator, so n = 300 writes 255 bytes.
    const std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
  }

  // Die of the same signal: the default action takes over once the handler returns
  // (a hardware fault re-occurs; a raised signal is still pending).
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

// dladdr on this function's own address gives the base of the object that contains it. SA_ONSTACK
// only has effect on threads that set up an alternate stack through ThreadCrashGuard; others run
// the handler on their own stack.
void installCrashReport() {
  Dl_info dl;
  if (dladdr(reinterpret_cast<void*>(&installCrashReport), &dl) != 0) g_imageBase = dl.dli_fbase;

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

// Must be constructed on the thread it guards, because t_stackLow is thread_local and sigaltstack
// applies to the calling thread. If malloc or sigaltstack fails, altStack_ stays null, the
// destructor does nothing and the handler runs on the normal stack.
ThreadCrashGuard::ThreadCrashGuard() {
  t_stackLow = currentStackLow();
  altStack_ = std::malloc(kAltStackBytes);
  if (!altStack_) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = altStack_;
  ss.ss_size = kAltStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(altStack_);
    altStack_ = nullptr;
  }
}

// The alternate stack is disabled before its memory is freed, so no later signal can be delivered
// onto freed memory.
ThreadCrashGuard::~ThreadCrashGuard() {
  if (!altStack_) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  std::free(altStack_);
}

}  // namespace pelgo
