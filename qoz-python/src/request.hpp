#pragma once
// ExecutionBudget, RunRequest and transaction identifiers: the owned native
// data a runtime call reads with the interpreter lock released.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qoz-python/src/registry.hpp"

namespace qoz::py {

inline constexpr int kBudgetCaps = 13;
extern const char* const kBudgetNames[kBudgetCaps];
extern const std::uint64_t kBudgetDefaults[kBudgetCaps];

struct BudgetCaps {
  std::array<std::uint64_t, kBudgetCaps> caps;
  BudgetCaps() {
    for (int i = 0; i < kBudgetCaps; ++i) caps[i] = kBudgetDefaults[i];
  }
  // Index order of kBudgetNames.
  std::uint64_t max_program_bytes() const { return caps[0]; }
  std::uint64_t max_duration_ms() const { return caps[1]; }
};

struct BudgetObject {
  PyObject_HEAD
  BudgetCaps budget;
};

struct RequestData {
  std::string code;
  std::optional<std::string> intent;
  std::uint8_t mode = 0;
  std::uint8_t detail = 0;
  BudgetCaps budget;
};

struct RequestObject {
  PyObject_HEAD
  RequestData* data;
};

// The `request` argument: a RunRequest's owned data, or nullptr with the
// TypeError and the note for `request` set.
const RequestData* extract_request(PyObject* arg);

// 32 bytes from 64 hexadecimal characters, or ValueError.
bool parse_transaction_id(PyObject* text, std::array<std::uint8_t, 32>& out);

}  // namespace qoz::py
