// Which of standard output and error may carry messages, the same on every
// system, over the two questions os_routing.hpp asks of it.
#include "os_routing.hpp"

#include <cstring>

namespace cli::os {

namespace {

bool is_standard(const char* path) {
    return std::strcmp(path, "-") == 0;
}

// Keeps standard output or error from carrying messages when it is the
// same file, pipe or socket as `data` (or may be, when the system would not
// tell).
void keep_streams_off(MessageStreams& streams, const FileId& data) {
    if (node_of(stdout).data.same_as(data)) streams.out = false;
    if (node_of(stderr).data.same_as(data)) streams.err = false;
}

// What an input carries into the tool: a socket carries each way apart.
FileId input_data(const Node& node) {
    return node.socket ? FileId{} : node.data;
}

bool same_entry(const FileId& a, const FileId& b) {
    return a.known && b.known && a.same_as(b);
}

}  // namespace

MessageStreams message_streams(const char* input_path, const char* output_path) {
    MessageStreams streams;
    streams.out = !was_closed(1);
    streams.err = !was_closed(2);
    if (output_path == nullptr || input_path == nullptr) return streams;
    // The data goes through standard output for "-", and through the
    // standard stream the output path names, whatever it is (a terminal
    // too); any other that is the same file, pipe or socket carries it too.
    Node data;
    if (is_standard(output_path)) {
        streams.out = false;
        data = node_of(stdout);
    } else {
        data = node_at(output_path);
        if (same_entry(data.entry, node_of(stdout).entry)) {
            streams.out = false;
        } else if (same_entry(data.entry, node_of(stderr).entry)) {
            streams.err = false;
        }
    }
    keep_streams_off(streams, data.data);
    keep_streams_off(streams,
                     input_data(is_standard(input_path) ? node_of(stdin) : node_at(input_path)));
    return streams;
}

void narrow(MessageStreams& streams, const Input& input, const Output* output) {
    if (input.file != nullptr) keep_streams_off(streams, input.id);
    if (output == nullptr || output->file == nullptr) return;
    if (output->standard_stream == 1) streams.out = false;
    if (output->standard_stream == 2) streams.err = false;
    keep_streams_off(streams, node_of(output->file).data);
}

}  // namespace cli::os
