// pk10-front-snippet: writes the nginx snippet through which the front answers a body over the
// replicas' limit with the replica's own reply, made from the service's table of errors so the
// two cannot drift apart.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "server/calls/service_protocol.h"

namespace {

// nginx reads a single-quoted string with backslash escapes.
std::string singleQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pk10-front-snippet OUTPUT\n");
        return 2;
    }
    const std::string envelope = pk10::ServiceProtocol::tooLong().body;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "# Made by pk10-front-snippet from pk10-service's table of errors; included in each\n"
           "# server block of the front. A body over client_max_body_size gets the reply a\n"
           "# replica gives it (HTTP 200, errcode 1010), not nginx's 413 page.\n"
           "error_page 413 = @too_long;\n"
           "location @too_long {\n"
           "    default_type \"application/json; charset=utf-8\";\n"
           "    return 200 "
        << singleQuoted(envelope)
        << ";\n"
           "}\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "pk10-front-snippet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
