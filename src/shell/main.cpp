// Process entry: crash report, unsynchronised streams, and the protocol loop on a
// thread with a 16 MiB stack (the shell, with the master search inside it, lives on
// that thread's stack).
#include <iostream>
#include <memory>

#include "platform/crash_report.h"
#include "platform/native_thread.h"
#include "shell/uci.h"

namespace {

int runShell() {
  pelgo::UciShell shell;
  return shell.run(std::cin, std::cout);
}

}  // namespace

int main() {
  pelgo::installCrashReport();
  pelgo::ThreadCrashGuard mainGuard;
  std::ios::sync_with_stdio(false);
  // Reading a line must not flush the output behind the output lock's back: the search
  // thread writes its lines concurrently, and an unlocked flush can send one twice.
  std::cin.tie(nullptr);

  int result = 0;
  pelgo::NativeThread protocol;
  if (pelgo::startNativeThread(protocol, pelgo::kProtocolStackBytes, [&result] { result = runShell(); })) {
    pelgo::joinNativeThread(protocol);
  } else {
    // Without a thread of our own the default main stack has to do.
    result = runShell();
  }
  return result;
}
