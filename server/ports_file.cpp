/*
 * Reads and writes a text file of "name port" lines, one per listener. parse accepts only lines
 * with a non-empty name, a space and a port from 1 to 65535, and text writes them back in the same
 * form. write fills a temporary file beside the target and renames it over the target, so a reader
 * sees either the old file or the complete new one.
 */
#include "server/ports_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pk10 {

Result<PortsFile> PortsFile::parse(std::string_view text) {
    std::vector<Listener> listeners;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without '\n' is taken whole. A trailing '\n' empties text and ends the loop,
        // so no empty line is parsed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The first space splits name from port: "draw 8080" gives "draw" and 8080, while "a b 1"
        // fails because "b 1" is no number.
        const std::size_t space = line.find(' ');
        int port = 0;
        const std::string_view number =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        const auto [rest, failure] =
            std::from_chars(number.data(), number.data() + number.size(), port);
        // space == 0 rejects an empty name, and rest must reach the end of the number, so "8080x"
        // fails.
        if (space == 0 || number.empty() || failure != std::errc() ||
            rest != number.data() + number.size() || port <= 0 || port > 65535) {
            return Error{"not a \"name port\" line: \"" + std::string(line) + "\""};
        }
        listeners.push_back({std::string(line.substr(0, space)), port});
    }
    return PortsFile(std::move(listeners));
}

Result<PortsFile> PortsFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read " + path.string()};
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return parse(text);
}

// The first listener with the name wins; 0 means no listener has that name.
int PortsFile::port(std::string_view name) const {
    for (const Listener& listener : listeners_) {
        if (listener.name == name) {
            return listener.port;
        }
    }
    return 0;
}

std::string PortsFile::text() const {
    std::string text;
    for (const Listener& listener : listeners_) {
        text += listener.name + ' ' + std::to_string(listener.port) + '\n';
    }
    return text;
}

Result<void> PortsFile::write(const std::filesystem::path& path) const {
    const std::filesystem::path temporary =
        path.string() + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
    const std::string content = text();
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        return Error{"cannot write " + temporary.string() + ": " + std::strerror(errno)};
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose is checked too, because buffered bytes are written there. On any failure the partial
    // temporary file is removed.
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        return Error{"cannot write " + temporary.string()};
    }
    std::error_code ec;
    // Rename replaces the target in one step, and the temporary is removed if it fails.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        return Error{"cannot rename " + temporary.string() + " to " + path.string() + ": " +
                     ec.message()};
    }
    return {};
}

}  // namespace pk10
