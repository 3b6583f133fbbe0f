#include "cli/interrupt.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace tv::cli {
namespace {

// The handler reads only these lock-free atomics: pids for a second signal, and the first signal.
// A slot holds 0 when free, kNoChild when taken by a registration without a running child.
constexpr int kMaxChildren = 64;
constexpr pid_t kNoChild = -1;
std::array<std::atomic<pid_t>, kMaxChildren> g_child_pids{};
std::atomic<int> g_first_signal{0};

// The orderly stop functions, in the order registered; touched only outside the handler.
std::mutex g_stops_mutex;
std::map<int, std::function<void()>>& stopFunctions() {
  static std::map<int, std::function<void()>> stops;
  return stops;
}

// Kills every registered child's process group and reaps the child; async-signal-safe.
void killChildGroups() {
  for (std::atomic<pid_t>& pid : g_child_pids) {
    const pid_t child = pid.exchange(kNoChild);
    if (child <= 0) continue;
    ::kill(-child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

extern "C" void onInterrupt(int signal) {
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, signal)) return;
  killChildGroups();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

int takeSlot(pid_t pid) {
  for (int slot = 0; slot < kMaxChildren; ++slot) {
    pid_t free_slot = 0;
    if (g_child_pids[static_cast<std::size_t>(slot)].compare_exchange_strong(
            free_slot, pid > 0 ? pid : kNoChild)) {
      return slot;
    }
  }
  return -1;
}

}  // namespace

void watchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return g_first_signal.load(); }

std::string signalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

int interruptedStatus(int signal) { return 128 + signal; }

RegisteredChild::RegisteredChild(pid_t pid, std::function<void()> stop) : slot_(takeSlot(pid)) {
  static int next_key = 0;
  const std::lock_guard<std::mutex> lock(g_stops_mutex);
  key_ = next_key++;
  stopFunctions().emplace(key_, std::move(stop));
}

RegisteredChild::~RegisteredChild() {
  if (slot_ >= 0) g_child_pids[static_cast<std::size_t>(slot_)].store(0);
  const std::lock_guard<std::mutex> lock(g_stops_mutex);
  stopFunctions().erase(key_);
}

void RegisteredChild::updatePid(pid_t pid) {
  if (slot_ >= 0) g_child_pids[static_cast<std::size_t>(slot_)].store(pid > 0 ? pid : kNoChild);
}

void killRegisteredChildren() { killChildGroups(); }

void stopRegisteredChildren() {
  std::map<int, std::function<void()>> stops;
  {
    const std::lock_guard<std::mutex> lock(g_stops_mutex);
    stops = stopFunctions();
  }
  for (auto& [key, stop] : stops) {
    if (stop) stop();
  }
}

}  // namespace tv::cli
