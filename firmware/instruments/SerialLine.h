#pragma once
#include <cstddef>
#include <cstdint>

// The line buffer that each serial link assembles its replies in. Each
// link's module owns its own buffers; these helpers only move the bytes.
namespace serialLine {

constexpr size_t rxBufferSize = 16;
constexpr size_t msgBufferSize = 128;

// Stores one received byte (interrupt context). A line feed completes the
// line. A line longer than the buffer keeps what fits and still completes
// at its line feed. A completed line stays as it is until the next request
// clears it: bytes that arrive meanwhile are dropped.
inline void storeByte(uint8_t byte, volatile uint8_t* msgBuffer, volatile uint8_t& msgBufferIndex,
                      volatile bool& msgReady) {
  if (msgReady) return;
  const uint8_t index = msgBufferIndex;
  if (index < msgBufferSize) {
    msgBuffer[index] = byte;
    msgBufferIndex = static_cast<uint8_t>(index + 1);
  }
  if (byte == '\n') {
    msgBufferIndex = 0;
    msgReady = true;
  }
}

// Starts a new line (main loop, with the link's reception possibly armed).
// The ready flag holds the interrupt off the buffer while it is cleared.
inline void clearLine(uint8_t* rxBuffer, volatile uint8_t* msgBuffer, volatile uint8_t& msgBufferIndex,
                      volatile bool& msgReady) {
  msgReady = true;
  for (size_t i = 0; i < rxBufferSize; ++i) rxBuffer[i] = 0;
  for (size_t i = 0; i < msgBufferSize; ++i) msgBuffer[i] = 0;
  msgBufferIndex = 0;
  msgReady = false;
}

}  // namespace serialLine
