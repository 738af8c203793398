// Lets a test hold back the runner's "position" and "go" lines on their way to an
// engine, as a busy machine holds a process between two steps. The runner writes to its
// engines with write(2); this test binary puts its own write in front of the C library's,
// which passes every other write straight on.
#pragma once

namespace pelgo::match::testing {

// While one lives, every "position ..." and "go ..." line written is held holdUs
// microseconds before it is written.
class HeldEngineCommands {
 public:
  explicit HeldEngineCommands(int holdUs);
  ~HeldEngineCommands();
  HeldEngineCommands(const HeldEngineCommands&) = delete;
  HeldEngineCommands& operator=(const HeldEngineCommands&) = delete;

  // Lines held so far: a test that saw none did not test what it meant to.
  int held() const;
};

}  // namespace pelgo::match::testing
