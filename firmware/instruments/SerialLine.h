#pragma once
#include <cstddef>
#include <cstdint>

// The line buffer that each serial link assembles its replies in. Each
// link's module owns its own buffers; these helpers only move the bytes.
namespace serialLine {

constexpr size_t rxBufferSize = 16;
constexpr size_t msgBufferSize = 128;

// Stores one received byte (interrupt context). A line feed completes the
// line; a completed line stays as it is until the next request clears it.
//
// A line that outgrows the buffer is dropped, never delivered cut, and the
// bytes after it are skipped (discarding) up to the next line feed, or up
// to the next sentenceStart byte where the link has one (0: none): that
// byte begins a new line. A sentenceStart byte also begins a new line in
// the middle of one, so that junk without a line feed (binary output, a
// sentence cut short) does not hide a whole sentence behind it.
//
// A byte that comes while the line is held (complete, or being cleared
// for a request) is dropped, and the line then starts discarding: what
// follows is the rest of a line that was not seen from its start.
inline void storeByte(uint8_t byte, volatile uint8_t* msgBuffer, volatile uint8_t& msgBufferIndex,
                      volatile bool& msgReady, volatile bool& discarding, uint8_t sentenceStart) {
  const bool starts = sentenceStart != 0 && byte == sentenceStart;
  if (msgReady) {
    discarding = byte != '\n';
    return;
  }
  if (discarding) {
    if (byte == '\n') discarding = false;
    if (!starts) return;
    discarding = false;
  }
  uint8_t index = msgBufferIndex;
  if (starts && index != 0) {
    for (size_t i = 0; i < index; ++i) msgBuffer[i] = 0;
    index = 0;
  }
  if (index >= msgBufferSize) {
    for (size_t i = 0; i < msgBufferSize; ++i) msgBuffer[i] = 0;
    msgBufferIndex = 0;
    discarding = byte != '\n';
    return;
  }
  msgBuffer[index] = byte;
  msgBufferIndex = static_cast<uint8_t>(index + 1);
  if (byte == '\n') {
    msgBufferIndex = 0;
    msgReady = true;
  }
}

// Characters were lost (an overrun; interrupt context): the line being
// assembled has a gap, so it is dropped and its rest skipped, as a line not
// seen from its start. A completed line stays as it is.
inline void dropLine(volatile uint8_t* msgBuffer, volatile uint8_t& msgBufferIndex, const volatile bool& msgReady,
                     volatile bool& discarding) {
  if (msgReady) return;
  for (size_t i = 0; i < msgBufferSize; ++i) msgBuffer[i] = 0;
  msgBufferIndex = 0;
  discarding = true;
}

// Starts a new line (main loop, with the link's reception possibly armed).
// The ready flag holds the interrupt off the buffer while it is cleared.
// midLine: the link is in the middle of a line, whose rest is not a line
// of its own; read once the interrupt is held off.
inline void clearLine(uint8_t* rxBuffer, volatile uint8_t* msgBuffer, volatile uint8_t& msgBufferIndex,
                      volatile bool& msgReady, volatile bool& discarding, const volatile bool& midLine) {
  msgReady = true;
  for (size_t i = 0; i < rxBufferSize; ++i) rxBuffer[i] = 0;
  for (size_t i = 0; i < msgBufferSize; ++i) msgBuffer[i] = 0;
  msgBufferIndex = 0;
  discarding = midLine;
  msgReady = false;
}

}  // namespace serialLine
