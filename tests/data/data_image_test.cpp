// Data.IMAGE: every pixel format rendered from target memory and compared
// with a reference. ImageMagick makes the test picture and the raw forms it
// knows (RGB, BGR, RGBA, BGRA, gray, UYVY, planar YUV 4:2:2 and 4:2:0);
// the JPEG stream decodes against djpeg and ImageMagick's own decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/data_image.h"
#include "data/jpeg_reader.h"
#include "data_command_fixture.h"
#include "core/screen_state.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

constexpr uint32_t pic_at = 0x1000;
constexpr uint32_t W = 40, H = 30;  // 5 × 2 cells of 8 × 16, the last line half full

std::vector<uint8_t> tool_output(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // ImageMagick ends planar YUV to a pipe with status 1 after writing
    // all of it: the callers check the sizes instead.
    pclose(f);
    return out;
}

bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

// The test picture: part of ImageMagick's built-in rose, in the form `raw`
// ("rgb", "bgra", "uyvy", ...) with extra options.
std::vector<uint8_t> picture(const std::string& raw, const std::string& options = "") {
    char crop[64];
    std::snprintf(crop, sizeof crop, "-crop %ux%u+10+8 +repage", W, H);
    return tool_output("convert rose: " + std::string(crop) + " " + options + " -depth 8 " + raw + ":- 2>/dev/null");
}

struct rgb_px {
    int r, g, b;
};

// The float form of the luma/chroma conversion (BT.601, video range).
rgb_px yuv_reference(int y, int u, int v) {
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 255.0))); };
    const double Y = 1.164383 * (y - 16), U = u - 128, V = v - 128;
    return {c(Y + 1.596027 * V), c(Y - 0.391762 * U - 0.812968 * V), c(Y + 2.017232 * U)};
}

struct image_test : data_command_test {
    void SetUp() override {
        data_command_test::SetUp();
        // Graphic cells of 8 × 16 pixels, as a screen with the normal font.
        screen().font_w[0] = 8;
        screen().font_h[0] = 16;
    }
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        data_command_test::TearDown();
    }
    void put(uint32_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_LE(at + bytes.size(), target.bytes.size());
        std::copy(bytes.begin(), bytes.end(), target.bytes.begin() + at);
    }
    window_record* image() {
        for (window_record* w : windows().list)
            if (w->on_draw == image_draw) return w;
        return nullptr;
    }
    // Draws until the picture is complete; the number of draws.
    int draw_all(window_record* w, int limit = 100) {
        windows().current = w;
        for (int i = 1; i <= limit; ++i)
            if (w->on_draw(w) != -1) return i;
        return -1;
    }
    window_record* open(const std::string& command) {
        EXPECT_EQ(run(command.c_str()), "") << command;
        window_record* w = image();
        if (!w) return nullptr;
        // The whole buffer on screen: every picture of these tests fits.
        w->view.width = w->buf_width;
        w->view.height = w->buf_height;
        draw_all(w);
        return w;
    }
    // The colour the cells show at pixel (x, y) of the scroll area.
    rgb_px pixel(window_record* w, int x, int y) {
        const int cw = w->gcell_px_width, ch = w->gcell_px_height;
        const size_t cell = size_t(w->fixed_lines + y / ch) * size_t(w->buf_width) + size_t(w->fixed_cols + x / cw);
        const uint8_t* d = w->graphic_data[0] + cell * size_t(w->graphic_cell_size);
        if (w->graphic_code == 0) {
            const uint8_t* p = d + 3 * ((y % ch) * cw + x % cw);
            return {p[2], p[1], p[0]};
        }
        const int planes = (w->graphic_code & 0x40) ? 8 : w->graphic_code == 129 ? 1 : w->graphic_code == 135 ? 3 : 4;
        int v = 0;
        for (int k = 0; k < planes; ++k)
            if (d[16 * k + y % ch] >> (cw - 1 - x % cw) & 1) v |= 1 << k;
        const auto& t = w->colour_table;
        if (t.size() < 768) return {-1, -1, -1};
        return {t[size_t(3 * v)], t[size_t(3 * v + 1)], t[size_t(3 * v + 2)]};
    }
    // Every pixel of the picture within `tolerance` of the reference.
    void expect_picture(window_record* w, const std::vector<rgb_px>& want, int tolerance, uint32_t width = W,
                        uint32_t height = H) {
        ASSERT_TRUE(w);
        ASSERT_EQ(want.size(), size_t(width) * height);
        int bad = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const rgb_px a = pixel(w, int(x), int(y)), e = want[y * width + x];
                if (std::abs(a.r - e.r) > tolerance || std::abs(a.g - e.g) > tolerance ||
                    std::abs(a.b - e.b) > tolerance) {
                    if (++bad <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << a.r << " " << a.g << " " << a.b
                                      << " expected " << e.r << " " << e.g << " " << e.b;
                }
            }
        EXPECT_EQ(bad, 0);
    }
};

std::vector<rgb_px> rgb_of(const std::vector<uint8_t>& rgb) {
    std::vector<rgb_px> v;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) v.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return v;
}

std::string image_command(const char* options, uint32_t w = W, uint32_t h = H) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Data.IMAGE 0x%X %u. %u. %s", pic_at, w, h, options);
    return buf;
}

TEST_F(image_test, raw_colour_formats_match_imagemagick) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    const std::vector<uint8_t> rgb = picture("rgb");
    ASSERT_EQ(rgb.size(), size_t(W * H * 3));
    const std::vector<rgb_px> want = rgb_of(rgb);
    struct raw_case {
        const char* raw;
        const char* option;
    };
    // Both keywords of each format.
    for (const raw_case& c : {raw_case{"rgb", "/RGB888"}, raw_case{"rgb", "/RGB24"}, raw_case{"bgr", "/RGB888LE"},
                              raw_case{"bgr", "/BGR24"}, raw_case{"rgba", "/RGBX888"}, raw_case{"rgba", "/RGB32"},
                              raw_case{"bgra", "/RGBX888LE"}, raw_case{"bgra", "/BGR32"}}) {
        SCOPED_TRACE(c.option);
        put(pic_at, picture(c.raw, "-alpha set"));
        expect_picture(open(image_command(c.option)), want, 0);
        win_close(image());
    }
}

TEST_F(image_test, sixteen_bit_formats_keep_the_picture_within_their_precision) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    const std::vector<uint8_t> rgb = picture("rgb");
    ASSERT_EQ(rgb.size(), size_t(W * H * 3));
    struct word_case {
        const char* option;
        bool green6, little;
    };
    for (const word_case& c : {word_case{"/RGB555", false, false}, word_case{"/RGB555LE", false, true},
                               word_case{"/RGB565", true, false}, word_case{"/RGB565LE", true, true}}) {
        SCOPED_TRACE(c.option);
        std::vector<uint8_t> raw;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            const uint32_t r = rgb[i] >> 3, g = c.green6 ? rgb[i + 1] >> 2 : rgb[i + 1] >> 3, b = rgb[i + 2] >> 3;
            const uint32_t word = c.green6 ? r << 11 | g << 5 | b : r << 10 | g << 5 | b;
            raw.push_back(uint8_t(c.little ? word : word >> 8));
            raw.push_back(uint8_t(c.little ? word >> 8 : word));
        }
        put(pic_at, raw);
        // Five bits lose up to 8 of 255 (truncation, then the expansion).
        expect_picture(open(image_command(c.option)), rgb_of(rgb), 8);
        win_close(image());
    }
}

TEST_F(image_test, yuv_formats_match_the_bt601_reference_on_imagemagicks_samples) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    // UYVY: U Y0 V Y1 per pixel pair, the packed swapped form.
    const std::vector<uint8_t> uyvy = picture("uyvy");
    const std::vector<uint8_t> p422 = picture("yuv", "-sampling-factor 4:2:2 -interlace plane");
    const std::vector<uint8_t> p420 = picture("yuv", "-sampling-factor 4:2:0 -interlace plane");
    ASSERT_EQ(uyvy.size(), size_t(W * H * 2));
    ASSERT_EQ(p422.size(), size_t(W * H * 2));
    ASSERT_EQ(p420.size(), size_t(W * H + 2 * (W / 2) * (H / 2)));
    const uint8_t* Y = p422.data();
    const uint8_t* U = Y + W * H;
    const uint8_t* V = U + (W / 2) * H;
    std::vector<rgb_px> want_packed, want_422, want_420;
    std::vector<uint8_t> yuyv, w_form, ws_form(p422.begin(), p422.begin() + W * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* q = &uyvy[(y * W + x / 2 * 2) * 2];
            want_packed.push_back(yuv_reference(q[x & 1 ? 3 : 1], q[0], q[2]));
            want_422.push_back(yuv_reference(Y[y * W + x], U[y * (W / 2) + x / 2], V[y * (W / 2) + x / 2]));
            const uint8_t* y420 = p420.data();
            const uint8_t* u420 = y420 + W * H;
            const uint8_t* v420 = u420 + (W / 2) * (H / 2);
            want_420.push_back(
                yuv_reference(y420[y * W + x], u420[(y / 2) * (W / 2) + x / 2], v420[(y / 2) * (W / 2) + x / 2]));
        }
    for (size_t i = 0; i < uyvy.size(); i += 4)
        for (int k : {1, 0, 3, 2}) yuyv.push_back(uyvy[i + size_t(k)]);
    w_form = ws_form;
    for (uint32_t i = 0; i < (W / 2) * H; ++i) {
        w_form.push_back(U[i]), w_form.push_back(V[i]);
        ws_form.push_back(V[i]), ws_form.push_back(U[i]);
    }
    struct yuv_case {
        const char* option;
        const std::vector<uint8_t>* bytes;
        const std::vector<rgb_px>* want;
    };
    for (const yuv_case& c : {yuv_case{"/YUV422PS", &uyvy, &want_packed}, yuv_case{"/YUV422P", &yuyv, &want_packed},
                              yuv_case{"/YUV422", &p422, &want_422}, yuv_case{"/YUV420", &p420, &want_420},
                              yuv_case{"/YUV422W", &w_form, &want_422}, yuv_case{"/YUV422WS", &ws_form, &want_422}}) {
        SCOPED_TRACE(c.option);
        put(pic_at, *c.bytes);
        // The integer form rounds within one of the float form.
        expect_picture(open(image_command(c.option)), *c.want, 1);
        win_close(image());
    }
}

TEST_F(image_test, plane_formats_light_their_palette_colours) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    const std::vector<uint8_t> gray = picture("gray");
    ASSERT_EQ(gray.size(), size_t(W * H));
    // GS8: the gray bytes through a gray ramp.
    put(pic_at, gray);
    std::vector<rgb_px> want;
    for (uint8_t g : gray) want.push_back({g, g, g});
    expect_picture(open(image_command("/GS8")), want, 0);
    win_close(image());

    // MONO: the picture cut at mid gray, 8 pixels a byte, first pixel in bit 7.
    std::vector<uint8_t> mono((W + 7) / 8 * H);
    want.clear();
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const bool lit = gray[y * W + x] >= 128;
            if (lit) mono[y * ((W + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
            want.push_back(lit ? rgb_px{255, 255, 255} : rgb_px{0, 0, 0});
        }
    put(pic_at, mono);
    expect_picture(open(image_command("/MONO")), want, 0);
    win_close(image());

    // RGB111: one byte a pixel, bit 0 red, bit 1 green, bit 2 blue.
    const std::vector<uint8_t> rgb = picture("rgb");
    std::vector<uint8_t> bits;
    want.clear();
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const int r = rgb[i] >= 128, g = rgb[i + 1] >= 128, b = rgb[i + 2] >= 128;
        bits.push_back(uint8_t(r | g << 1 | b << 2));
        want.push_back({r * 255, g * 255, b * 255});
    }
    put(pic_at, bits);
    expect_picture(open(image_command("/RGB")), want, 0);
    win_close(image());
}

TEST_F(image_test, cga_nibbles_and_palettes_from_the_command_line_and_the_target) {
    // CGA: the first pixel in the high nibble.
    put(pic_at, {0x1F, 0x6E});
    window_record* w = open(image_command("/CGA", 4, 1));
    ASSERT_TRUE(w);
    const rgb_px cga[4] = {{0, 0, 170}, {255, 255, 255}, {170, 85, 0}, {255, 255, 85}};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pixel(w, x, 0).r, cga[x].r) << x;
        EXPECT_EQ(pixel(w, x, 0).g, cga[x].g) << x;
        EXPECT_EQ(pixel(w, x, 0).b, cga[x].b) << x;
    }
    win_close(w);

    // PALETTE256 from numbers; more than 768 are read and dropped.
    put(pic_at, {0, 1, 2});
    std::string numbers;
    for (int i = 0; i < 800; ++i) numbers += " " + std::to_string(i < 6 ? (i % 4 == 0 ? 255 : 0) : i % 256) + ".";
    w = open(image_command(("/P256" + numbers).c_str(), 3, 1));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(w, 0, 0).r, 255);
    EXPECT_EQ(pixel(w, 1, 0).g, 255);  // the second entry: 0 255 0
    EXPECT_EQ(pixel(w, 2, 0).r, 6);    // the third entry: numbers 6, 7, 8
    EXPECT_EQ(pixel(w, 2, 0).b, 8);
    win_close(w);

    // Target palettes in target byte order (big-endian here), read at
    // every draw: a change reaches the window's colour table.
    struct pal_case {
        const char* option;
        std::vector<uint8_t> entry5;
        rgb_px want;
    };
    for (const pal_case& c : {pal_case{"/P256X6 0x2000", {0x27}, {170, 85, 255}},
                              pal_case{"/P256X12 0x2000", {0x0A, 0x5F}, {170, 85, 255}},
                              pal_case{"/P256X24 0x2000", {0, 0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}}}) {
        SCOPED_TRACE(c.option);
        std::fill(target.bytes.begin() + 0x2000, target.bytes.begin() + 0x2400, 0);
        put(0x2000 + 5 * uint32_t(c.entry5.size()), c.entry5);
        put(pic_at, {5, 0});
        w = open(image_command(c.option, 2, 1));
        ASSERT_TRUE(w);
        EXPECT_EQ(pixel(w, 0, 0).r, c.want.r);
        EXPECT_EQ(pixel(w, 0, 0).g, c.want.g);
        EXPECT_EQ(pixel(w, 0, 0).b, c.want.b);
        EXPECT_EQ(pixel(w, 1, 0).r, 0);
        // The target changes entry 0: the next draw shows it.
        put(0x2000, std::vector<uint8_t>(c.entry5.size(), 0xFF));
        w->update_flags &= ~wu_colours;
        draw_all(w);
        EXPECT_TRUE(w->update_flags & wu_colours);
        EXPECT_EQ(pixel(w, 1, 0).r, 255);
        win_close(w);
    }
}

TEST_F(image_test, edge_cases_of_the_formats) {
    // MONO 16 × 16: byte 0 bit 7 is the top-left pixel; bottom-up the
    // bottom-left one.
    std::vector<uint8_t> mono(32, 0);
    mono[0] = 0x80;
    put(pic_at, mono);
    window_record* w = open(image_command("/MONO", 16, 16));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(w, 0, 0).r, 255);
    EXPECT_EQ(pixel(w, 0, 15).r, 0);
    win_close(w);
    w = open(image_command("/MONO /BOTTOMUP", 16, 16));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(w, 0, 0).r, 0);
    EXPECT_EQ(pixel(w, 0, 15).r, 255);
    win_close(w);

    // RGB565 0xF8 0x00: pure red; little-endian the word 0x00F8.
    put(pic_at, {0xF8, 0x00});
    w = open(image_command("/RGB565", 1, 1));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(w, 0, 0).r, 255);
    EXPECT_EQ(pixel(w, 0, 0).g, 0);
    EXPECT_EQ(pixel(w, 0, 0).b, 0);
    win_close(w);
    w = open(image_command("/RGB565LE", 1, 1));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(w, 0, 0).r, 0);
    EXPECT_EQ(pixel(w, 0, 0).g, 28);
    EXPECT_EQ(pixel(w, 0, 0).b, 197);
    win_close(w);

    // Video-range black and white.
    uint8_t rgb[3];
    image_yuv_to_rgb(16, 128, 128, rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    image_yuv_to_rgb(235, 128, 128, rgb);
    EXPECT_EQ(rgb[0] & rgb[1] & rgb[2], 255);

    // STRIDE: a larger one skips bytes between rows, a smaller one is
    // ignored.
    std::vector<uint8_t> rows(64, 0);
    rows[0] = 200;   // row 0 with any stride
    rows[2] = 100;   // row 1 packed (row bytes 2)
    rows[16] = 50;   // row 1 with stride 16
    put(pic_at, rows);
    for (auto [option, second] : {std::pair{"/GS8 /STRIDE 16.", 50}, std::pair{"/GS8 /STRIDE 1.", 100}}) {
        SCOPED_TRACE(option);
        w = open(image_command(option, 2, 2));
        ASSERT_TRUE(w);
        EXPECT_EQ(pixel(w, 0, 0).r, 200);
        EXPECT_EQ(pixel(w, 0, 1).r, second);
        win_close(w);
    }
}

TEST_F(image_test, dimensions_out_of_range_open_no_window) {
    struct dim_case {
        const char* line;
        const char* key;
    };
    for (const dim_case& c : {dim_case{"Data.IMAGE 0x1000 2049. 10.", "##cbf_valtoolarge"},
                              dim_case{"Data.IMAGE 0x1000 10. 0.", "##cbf_valtoosmall"},
                              dim_case{"Data.IMAGE 0x1000 10. 2049. /RGB888", "##cbf_valtoolarge"}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.key);
        EXPECT_EQ(image(), nullptr);
    }
    EXPECT_EQ(run("Data.IMAGE 0x1000 2048. 1. /MONO"), "");
    EXPECT_NE(image(), nullptr);
}

TEST_F(image_test, renders_in_slices_of_100_ms_unless_fullupdate) {
    // Every look at the clock takes 50 ms: the first slice stops at a cell-line
    // boundary past 100 ms, the next draws go on from there.
    std::vector<uint8_t> pic(64 * 64 * 3, 0x40);
    put(pic_at, pic);
    d.services.ticks_ms = [] { return debug_clock::now += 50; };
    ASSERT_EQ(run(image_command("/RGB888", 64, 64).c_str()), "");
    window_record* w = image();
    ASSERT_TRUE(w);
    const int draws = draw_all(w);
    EXPECT_GT(draws, 1);
    EXPECT_EQ(pixel(w, 63, 63).r, 0x40);
    win_close(w);
    ASSERT_EQ(run(image_command("/RGB888 /FULLUPDATE", 64, 64).c_str()), "");
    w = image();
    ASSERT_TRUE(w);
    EXPECT_EQ(draw_all(w), 1);
    EXPECT_EQ(pixel(w, 63, 63).r, 0x40);
}

// --- JPEG ---------------------------------------------------------------------------

std::vector<uint8_t> rose_jpeg(const std::string& options = "") {
    return tool_output("convert rose: " + options + " -quality 85 jpeg:- 2>/dev/null");
}

// Decodes a JPEG file with an outside tool into RGB bytes (PPM body).
std::vector<uint8_t> decode_with(const std::string& command, const std::vector<uint8_t>& jpeg, uint32_t* width,
                                 uint32_t* height, const std::string& output = "") {
    char path[] = "/tmp/ksx_image_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    fwrite(jpeg.data(), 1, jpeg.size(), f);
    fclose(f);
    std::vector<uint8_t> ppm = tool_output(command + " " + path + output);
    std::remove(path);
    // "P6\nW H\n255\n" then the pixels.
    unsigned w = 0, h = 0, max = 0;
    int consumed = 0;
    const std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &w, &h, &max, &consumed) != 3) return {};
    *width = w;
    *height = h;
    return std::vector<uint8_t>(ppm.begin() + consumed + 1, ppm.end());
}

TEST_F(image_test, jpeg_pictures_decode_as_djpeg_and_imagemagick_do) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    struct jpeg_case {
        const char* what;
        std::string options;
    };
    for (const jpeg_case& c : {jpeg_case{"baseline", ""}, jpeg_case{"progressive", "-interlace JPEG"},
                               jpeg_case{"4:4:4", "-sampling-factor 1x1"}}) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> jpeg = rose_jpeg(c.options);
        ASSERT_FALSE(jpeg.empty());
        put(pic_at, jpeg);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> im = decode_with("convert", jpeg, &w, &h, " ppm:-");
        ASSERT_EQ(w, 70u);
        ASSERT_EQ(h, 46u);
        window_record* win = open(image_command("/JPEG", w, h));
        EXPECT_EQ(msg_state().last_key, "");
        // ImageMagick decodes through the same library.
        expect_picture(win, rgb_of(std::vector<uint8_t>(im.begin(), im.begin() + w * h * 3)), 1, w, h);
        if (have_tool("djpeg")) {
            const std::vector<uint8_t> dj = decode_with("djpeg -pnm", jpeg, &w, &h);
            ASSERT_EQ(dj.size(), size_t(w * h * 3));
            expect_picture(win, rgb_of(dj), 0, w, h);
        }
        win_close(win);
    }
}

TEST_F(image_test, jpeg_gray_streams_show_gray_and_cut_streams_show_what_was_decoded) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    std::vector<uint8_t> jpeg = rose_jpeg("-colorspace gray");
    ASSERT_FALSE(jpeg.empty());
    put(pic_at, jpeg);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> im = decode_with("convert", jpeg, &w, &h, " ppm:-");
    window_record* win = open(image_command("/JPEG", w, h));
    ASSERT_TRUE(win);
    expect_picture(win, rgb_of(std::vector<uint8_t>(im.begin(), im.begin() + w * h * 3)), 1, w, h);
    win_close(win);

    // The stream ends in its data: the window's byte limit cuts it (2 × 2
    // pixels × 4 bytes). No error shows, the top rows are the picture's.
    jpeg = rose_jpeg();
    put(pic_at, jpeg);
    const std::vector<uint8_t> full = decode_with("convert", jpeg, &w, &h, " ppm:-");
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    std::fill(target.bytes.begin() + pic_at, target.bytes.begin() + pic_at + 0x4000, 0);
    put(pic_at, cut);
    // Zero bytes after the cut are no marker: the library reads on through
    // them; a stream at the end of its limit ends early.
    win = open(image_command("/JPEG", 70, uint32_t(cut.size() / (70 * 4) + 1)));
    ASSERT_TRUE(win);
    EXPECT_EQ(msg_state().last_key, "");
    // The picture, not a message, fills the window.
    EXPECT_GE((win->cells[0] >> 8) & 0xFF, 0xF0u);
    for (int x : {0, 10, 69}) {
        EXPECT_EQ(pixel(win, x, 0).r, full[size_t(3 * x)]) << x;
        EXPECT_EQ(pixel(win, x, 0).b, full[size_t(3 * x + 2)]) << x;
    }
}

TEST_F(image_test, jpeg_errors_show_the_librarys_message_in_the_window) {
    // Not a JPEG stream.
    put(pic_at, std::vector<uint8_t>(64, 0x55));
    window_record* w = open(image_command("/JPEG", 8, 8));
    ASSERT_TRUE(w);
    // The message is in the window's cells (a text in place of the picture).
    std::string text;
    for (size_t i = 0; i < w->cell_count(); ++i) {
        const uint8_t c = uint8_t(w->cells[i]);
        if (((w->cells[i] >> 8) & 0xFF) < 0xF0 && c >= 0x20 && c < 0x7F) text += char(c);
    }
    EXPECT_NE(text.find("Not a JPEG file"), std::string::npos) << text;
}

// --- the adapter on its own -----------------------------------------------------------

struct stream {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> positions;
    static int read(void* self, uint32_t position, uint8_t* buffer, uint32_t max) {
        auto& s = *static_cast<stream*>(self);
        s.positions.push_back(position);
        if (position >= s.bytes.size()) return 0;
        const uint32_t n = std::min<uint32_t>(max, uint32_t(s.bytes.size() - position));
        std::memcpy(buffer, s.bytes.data() + position, n);
        return int(n);
    }
};

struct reader {
    std::vector<uint64_t> block = std::vector<uint64_t>(jpeg_reader_state_size() / 8 + 1);
    char message[jpeg_message_size] = "old";
    void* state() { return block.data(); }
};

TEST(jpeg_reader_test, empty_input_fails_the_start_with_the_librarys_message) {
    stream s;
    reader r;
    ASSERT_EQ(jpeg_reader_open(r.state(), stream::read, &s, r.message), 1);
    EXPECT_STREQ(r.message, "");
    uint32_t bytes = 0, w = 0, h = 0;
    EXPECT_EQ(jpeg_reader_start(r.state(), &bytes, &w, &h), -1);
    EXPECT_STREQ(r.message, "Empty input file");
    const uint8_t* row = nullptr;
    EXPECT_EQ(jpeg_reader_next_row(r.state(), &row), 1);  // nothing started
    EXPECT_EQ(jpeg_reader_close(r.state()), 1);
}

TEST(jpeg_reader_test, cut_stream_warns_and_ends_and_starts_begin_at_position_0) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    stream s;
    s.bytes = rose_jpeg();
    ASSERT_GT(s.bytes.size(), 1000u);
    s.bytes.resize(s.bytes.size() / 2);
    reader r;
    ASSERT_EQ(jpeg_reader_open(r.state(), stream::read, &s, r.message), 1);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        s.positions.clear();
        uint32_t bytes = 0, w = 0, h = 0;
        ASSERT_EQ(jpeg_reader_start(r.state(), &bytes, &w, &h), 1) << r.message;
        EXPECT_EQ(s.positions.front(), 0u);
        EXPECT_EQ(w, 70u);
        EXPECT_EQ(h, 46u);
        EXPECT_EQ(bytes, 70u * 3);
        const uint8_t* row = nullptr;
        int rows = 0, result = 0;
        while ((result = jpeg_reader_next_row(r.state(), &row)) == 0) ++rows;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(rows, 46);
        EXPECT_STREQ(r.message, "Premature end of JPEG file");
        // Stopped in the middle: the next start begins again.
        ASSERT_EQ(jpeg_reader_start(r.state(), &bytes, &w, &h), 1);
        EXPECT_EQ(jpeg_reader_next_row(r.state(), &row), 0);
    }
    jpeg_reader_close(r.state());
}

TEST(jpeg_reader_test, the_librarys_memory_comes_from_the_core_allocator) {
    if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    stream s;
    s.bytes = rose_jpeg("-interlace JPEG");
    reader r;
    ASSERT_EQ(jpeg_reader_open(r.state(), stream::read, &s, r.message), 1);
    // The core's failure injection makes the library run out of memory.
    mem_test_fail_after(0);
    uint32_t bytes = 0, w = 0, h = 0;
    EXPECT_EQ(jpeg_reader_start(r.state(), &bytes, &w, &h), -1);
    mem_test_fail_after(-1);
    EXPECT_NE(std::string(r.message).find("Insufficient memory"), std::string::npos) << r.message;
    // The object can be started again.
    EXPECT_EQ(jpeg_reader_start(r.state(), &bytes, &w, &h), 1) << r.message;
    jpeg_reader_close(r.state());
}

}  // namespace
}  // namespace ksx::test
