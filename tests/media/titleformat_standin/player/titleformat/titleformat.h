#pragma once

// A small stand-in for the title-format engine, used by the media tests only while the engine is
// not in the tree: it knows %field% (tags, a few technical and playback fields) and literal text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/services/file_info.h"

namespace pelorine::titleformat {

struct playback_info {
    double position_seconds = 0;
    double length_seconds = 0;
    bool playing = false;
    bool paused = false;
    std::optional<long> current_bitrate_kbps;
};

struct item_context {
    const host::file_info* info = nullptr;
    std::string_view path;
    std::optional<std::uint64_t> file_size;
    std::optional<std::size_t> list_index;
    std::optional<std::size_t> list_total;
    const playback_info* playback = nullptr;
};

class script {
public:
    explicit script(std::string text) : text_(std::move(text)) {}
    void format(const item_context& item, std::string& out) const;

private:
    std::string text_;
};

std::shared_ptr<const script> compile(std::string_view text);

}  // namespace pelorine::titleformat
