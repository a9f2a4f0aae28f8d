// Decoding with libjpeg and libpng, which report errors by longjmp: each decoding function holds
// only trivially destructible locals between its setjmp and the library calls, and writes rows to a
// sink that the caller owns.

#include "player/art/picture_scaler.h"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelorine::player::art {
namespace {

/// Reduces rows of RGB pixels of one size to another by averaging each output pixel's box.
/// One thread.
class row_shrinker {
public:
    void start(unsigned in_w, unsigned in_h, unsigned out_w, unsigned out_h) {
        in_w_ = in_w;
        in_h_ = in_h;
        out_w_ = out_w;
        out_h_ = out_h;
        sums_.assign(std::size_t{out_w} * 3, 0);
        counts_.assign(out_w, 0);
        out_.assign(std::size_t{out_w} * out_h * 3, 0);
        row_ = 0;
        out_row_ = 0;
    }
    /// One input row of in_w RGB pixels, top to bottom.
    void add_row(const unsigned char* rgb) {
        if (row_ >= in_h_) return;
        const auto target = static_cast<unsigned>(std::uint64_t{row_} * out_h_ / in_h_);
        if (target != out_row_) flush();
        out_row_ = target;
        for (unsigned x = 0; x < in_w_; ++x) {
            const auto ox = static_cast<unsigned>(std::uint64_t{x} * out_w_ / in_w_);
            for (int c = 0; c < 3; ++c) sums_[ox * 3 + c] += rgb[x * 3 + c];
            ++counts_[ox];
        }
        ++row_;
        if (row_ == in_h_) flush();
    }
    bool complete() const { return row_ == in_h_; }
    const std::vector<unsigned char>& pixels() const { return out_; }

private:
    void flush() {
        auto* out = out_.data() + std::size_t{out_row_} * out_w_ * 3;
        for (unsigned x = 0; x < out_w_; ++x) {
            const auto n = std::max<std::uint32_t>(counts_[x], 1);
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<unsigned char>(sums_[x * 3 + c] / n);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
    }
    unsigned in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0, row_ = 0, out_row_ = 0;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> counts_;
    std::vector<unsigned char> out_;
};

/// The size that fits a picture of w x h into the page's square, keeping its shape.
void fit(unsigned w, unsigned h, unsigned& out_w, unsigned& out_h) {
    const unsigned side = scale_limits::page_side_px;
    if (w <= side && h <= side) {
        out_w = w;
        out_h = h;
    } else if (w >= h) {
        out_w = side;
        out_h = std::max(1u, static_cast<unsigned>(std::uint64_t{h} * side / w));
    } else {
        out_h = side;
        out_w = std::max(1u, static_cast<unsigned>(std::uint64_t{w} * side / h));
    }
}

struct jpeg_failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool cut_short;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1); }

void jpeg_warn(j_common_ptr info, int level) {
    // A stream that ends early is filled with grey by the library: that picture is broken.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<jpeg_failure*>(info->err)->cut_short = true;
}

/// What a decoder learnt of the picture before its rows.
struct decoded_size {
    unsigned width = 0, height = 0;
};

bool decode_jpeg(const std::string& bytes, row_shrinker& sink, std::vector<unsigned char>& row, decoded_size& size) {
    jpeg_decompress_struct info;
    jpeg_failure err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warn;
    err.cut_short = false;
    jpeg_create_decompress(&info);
    // A progressive JPEG is decoded from all its coefficients at once: beyond this the library
    // fails (it has no backing store) instead of taking the memory.
    info.mem->max_memory_to_use = scale_limits::jpeg_memory_bytes;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    size.width = info.image_width;
    size.height = info.image_height;
    if (std::uint64_t{info.image_width} * info.image_height > scale_limits::max_pixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The decoder's own scaling (by eighths) brings a large picture near the page's size cheaply.
    info.scale_num = 8;
    info.scale_denom = 8;
    const auto longest = std::max(info.image_width, info.image_height);
    while (info.scale_num > 1 && longest * (info.scale_num - 1) / 8 >= unsigned{scale_limits::page_side_px})
        --info.scale_num;
    jpeg_start_decompress(&info);
    unsigned out_w = 0, out_h = 0;
    fit(info.output_width, info.output_height, out_w, out_h);
    sink.start(info.output_width, info.output_height, out_w, out_h);
    row.resize(std::size_t{info.output_width} * static_cast<unsigned>(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk) {
            // Adobe's CMYK JPEGs hold inverted values: each channel times K is the colour. In
            // place: pixel x's three bytes land at or before its own four.
            for (unsigned x = 0; x < info.output_width; ++x) {
                const unsigned char c = row[x * 4], m = row[x * 4 + 1], y = row[x * 4 + 2], k = row[x * 4 + 3];
                row[x * 3] = static_cast<unsigned char>(c * k / 255);
                row[x * 3 + 1] = static_cast<unsigned char>(m * k / 255);
                row[x * 3 + 2] = static_cast<unsigned char>(y * k / 255);
            }
        }
        sink.add_row(row.data());
    }
    jpeg_finish_decompress(&info);
    const bool whole = !err.cut_short;
    jpeg_destroy_decompress(&info);
    return whole && sink.complete();
}

struct png_source {
    const std::string* bytes;
    std::size_t at;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    if (src->bytes->size() - src->at < n) png_error(png, "cut short");
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
}

void png_quiet(png_structp, png_const_charp) {}

/// Interlaced pictures are read whole; up to this many pixels.
constexpr std::uint64_t max_interlaced_pixels = 16 * 1024 * 1024;

bool decode_png(const std::string& bytes, row_shrinker& sink, std::vector<unsigned char>& buffer,
                std::vector<unsigned char>& rgb, decoded_size& size) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_source src{&bytes, 0};
    png_set_read_fn(png, &src, png_read_memory);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_read_info(png, info);
    const auto w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    size.width = w;
    size.height = h;
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const auto pixels = std::uint64_t{w} * h;
    if (pixels > scale_limits::max_pixels || (interlaced && pixels > max_interlaced_pixels)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Every kind of PNG as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    unsigned out_w = 0, out_h = 0;
    fit(w, h, out_w, out_h);
    sink.start(w, h, out_w, out_h);
    const std::size_t stride = std::size_t{w} * 4;
    buffer.resize(interlaced ? stride * h : stride);
    rgb.resize(std::size_t{w} * 3);
    // Transparent parts on white.
    auto put = [&](const unsigned char* rgba) {
        for (unsigned x = 0; x < w; ++x) {
            const unsigned a = rgba[x * 4 + 3];
            for (int c = 0; c < 3; ++c)
                rgb[x * 3 + c] = static_cast<unsigned char>((rgba[x * 4 + c] * a + 255 * (255 - a)) / 255);
        }
        sink.add_row(rgb.data());
    };
    for (int pass = 0; pass < passes; ++pass)
        for (unsigned y = 0; y < h; ++y) {
            png_read_row(png, buffer.data() + (interlaced ? stride * y : 0), nullptr);
            if (!interlaced) put(buffer.data());
        }
    if (interlaced)
        for (unsigned y = 0; y < h; ++y) put(buffer.data() + stride * y);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return sink.complete();
}

/// Writes RGB pixels as a JPEG into out; false when the library fails.
bool encode_jpeg(const std::vector<unsigned char>& rgb, unsigned w, unsigned h, std::string& out) {
    jpeg_compress_struct info;
    jpeg_failure err;
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    jpeg_create_compress(&info);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(mem);
        return false;
    }
    jpeg_mem_dest(&info, &mem, &mem_size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, scale_limits::jpeg_quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        JSAMPROW rows[1] = {const_cast<unsigned char*>(rgb.data()) + std::size_t{info.next_scanline} * w * 3};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(reinterpret_cast<const char*>(mem), mem_size);
    std::free(mem);
    return true;
}

}  // namespace

picture_ptr page_picture(std::string bytes) {
    const auto type = sniff_image_type(bytes);
    if (type.empty()) return nullptr;
    if (type != "image/jpeg" && type != "image/png") return make_picture(std::move(bytes));
    row_shrinker sink;
    decoded_size size;
    std::vector<unsigned char> row, rgb;
    bool ok = false;
    if (type == "image/jpeg") {
        ok = decode_jpeg(bytes, sink, row, size);
    } else {
        ok = decode_png(bytes, sink, row, rgb, size);
    }
    if (!ok) return nullptr;
    const auto longest = std::max(size.width, size.height);
    if (bytes.size() <= scale_limits::as_is_bytes && longest <= 2u * scale_limits::page_side_px)
        return make_picture(std::move(bytes));
    unsigned out_w = 0, out_h = 0;
    fit(size.width, size.height, out_w, out_h);
    std::string jpeg;
    if (!encode_jpeg(sink.pixels(), out_w, out_h, jpeg)) return nullptr;
    return make_picture(std::move(jpeg));
}

}  // namespace pelorine::player::art
