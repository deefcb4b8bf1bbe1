// A raw "select_draw" reply: the payload cut, the draw table and its records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "draws/draw.h"
#include "protocol/service_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    // Each reply is tried twice: as the payload that cutDrawPayload extracts and as the whole
    // reply. A cut that finds nothing is skipped.
    for (const auto& text :
         {pk10::ServiceClient::cutDrawPayload(reply), std::optional<std::string>(reply)}) {
        if (!text) {
            continue;
        }
        if (const auto table = pk10::buildDrawTable(*text)) {
            // A table that builds must hold exactly rows × columns cells.
            if (table->cells.size() != table->rows * table->columns) {
                __builtin_trap();
            }
            if (const auto records = pk10::drawRecordsFromTable(*table)) {
                // When records read, there is one per table row.
                if (records->size() != table->rows) {
                    __builtin_trap();
                }
            }
            if (const auto draws = pk10::readDraws(*table)) {
                for (const pk10::Draw& draw : *draws) {
                    // Every draw that readDraws returns must have a positive period.
                    if (draw.period <= 0) {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    return 0;
}
