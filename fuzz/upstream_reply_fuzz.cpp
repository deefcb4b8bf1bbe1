// Replies of the result feeds upstream of the service as it reads them: the bytes as a reply of
// each shape, the shape told from them, and the bytes as an event stream cut into chunks where
// the input's backslashes fall, whose events are read as this service's draws. Anyone between
// the service and a feed can write these bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/game/sse_parser.h"
#include "server/game/upstream_reply.h"

namespace {

// Whatever a reply held, what is read is newest first, one draw a period, each a ranking.
void check(const pk10::Result<pk10::UpstreamReply>& reply) {
    if (!reply) {
        if (reply.error().empty()) {
            __builtin_trap();
        }
        return;
    }
    const pk10::UpstreamDraw* previous = nullptr;
    for (const pk10::UpstreamDraw& draw : reply->draws) {
        const pk10::Result<std::string> numbers = pk10::canonicalDrawNumbers(draw.numbers);
        if (draw.period <= 0 || (previous != nullptr && draw.period >= previous->period) ||
            !numbers || *numbers != draw.numbers) {
            __builtin_trap();
        }
        previous = &draw;
    }
    for (const std::string& line : reply->rejected) {
        if (line.empty()) {
            __builtin_trap();
        }
    }
    if (reply->nextPeriod && *reply->nextPeriod <= 0) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const pk10::UpstreamShape shape :
         {pk10::UpstreamShape::Service, pk10::UpstreamShape::Rows, pk10::UpstreamShape::PreDraw}) {
        check(pk10::readUpstreamReply(shape, bytes));
    }
    if (const auto shape = pk10::detectUpstreamShape(bytes)) {
        check(pk10::readUpstreamReply(*shape, bytes));
    }
    (void)pk10::canonicalDrawNumbers(bytes);

    // The stream in chunks, and the same stream whole: both read alike.
    FuzzedDataProvider input(data, size);
    const auto maxBytes = input.ConsumeIntegralInRange<std::size_t>(1, 1024);
    pk10::SseParser chunked(maxBytes);
    pk10::SseParser whole(maxBytes);
    std::string stream;
    std::vector<pk10::SseEvent> events;
    while (input.remaining_bytes() > 0) {
        const std::string chunk = input.ConsumeRandomLengthString();
        stream += chunk;
        chunked.feed(chunk);
        for (pk10::SseEvent& event : chunked.take()) {
            if (event.data.size() > maxBytes) {
                __builtin_trap();
            }
            check(pk10::readUpstreamReply(pk10::UpstreamShape::Service, event.data));
            events.push_back(std::move(event));
        }
    }
    whole.feed(stream);
    if (whole.take() != events || whole.failed() != chunked.failed() ||
        whole.failure() != chunked.failure() || whole.lastEventId() != chunked.lastEventId() ||
        whole.retryMillis() != chunked.retryMillis() ||
        chunked.failed() == chunked.failure().empty()) {
        __builtin_trap();
    }
    return 0;
}
