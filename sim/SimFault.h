#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kzr::sim {

// What goes wrong on the line for a request. Each kind changes one thing; a request can
// carry several kinds at once (one queued fault of each kind, see SimBus::injectFault).
enum class FaultKind {
    NoEcho,            // the request is not echoed; the sensor still answers
    EchoOnly,          // the request is echoed; the sensor does not answer
    Silent,            // neither echo nor answer
    CorruptAnswerByte, // the answer's wire byte at `position` is XORed with `mask`
    DropAnswerByte,    // the answer's wire byte at `position` is left out
    InsertAnswerByte,  // `value` is put on the wire before the answer's byte at `position`
    ForeignFrameFirst, // a well-formed frame of node `foreignNode` goes out before the answer
    CommandBit7,       // the answer's command byte has bit 7 set
    WrongDataLength,   // the answer's data grows or shrinks by `lengthDelta` bytes
    LateAnswer,        // the answer goes out `delay` after the end of the request
    ScriptedAnswer,    // `bytes` go on the wire in place of the answer frame, also for a node
                       // without a sensor (a sensor there still carries out the request)
    DuplicateAnswer,   // the answer goes on the wire twice, the second copy `delay` after the
                       // first (in place of that copy: `bytes`, where given)
    FrameBeforeEcho,   // `bytes` go on the wire ahead of the request's echo, as a frame already
                       // on its way when the request came (also for a node without a sensor);
                       // echo and answer follow as usual
};

// One injected fault. It applies to the next `count` requests that match `node` and
// `command` (unset = any), whether or not a sensor lives at that node, once `skip` of them
// have passed it untouched.
struct Fault {
    FaultKind kind = FaultKind::Silent;
    unsigned count = 1;
    unsigned skip = 0;
    std::optional<std::uint8_t> node;
    std::optional<std::uint8_t> command;

    // CorruptAnswerByte, DropAnswerByte, InsertAnswerByte: index into the answer frame as it
    // goes on the wire, stuffing included (0 is the STX). An index past the end changes
    // nothing, except that InsertAnswerByte at the frame's length appends the byte.
    std::size_t position = 0;
    std::uint8_t mask = 0xFF;  // CorruptAnswerByte
    std::uint8_t value = 0x00; // InsertAnswerByte

    // ForeignFrameFirst: the frame carries [foreignNode][command][the answer's data];
    // unset = the addressed node + 1 (255 wraps to 1).
    std::optional<std::uint8_t> foreignNode;

    // WrongDataLength: > 0 appends that many 0x00 bytes, < 0 removes bytes from the end
    // (never more than the data holds). The frame stays well formed.
    int lengthDelta = -1;

    // LateAnswer, DuplicateAnswer.
    std::chrono::milliseconds delay{0};

    // ScriptedAnswer: raw wire bytes, taken as they are (no framing added). The byte faults
    // and LateAnswer apply to them as to a real answer.
    // FrameBeforeEcho: raw wire bytes as well; no other fault changes them.
    // DuplicateAnswer: raw wire bytes that go out as the second copy, unchanged by the others.
    std::vector<std::uint8_t> bytes;
};

} // namespace kzr::sim
