// Fonts from grid images, measuring with tabs and escapes, escape colours,
// layout, and numbers painted into pictures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/messages.h"
#include "app/settings.h"
#include "files/datafile.h"
#include "gfx/text.h"

namespace {

// An RGBA font picture: one row of cells of the given widths and height with
// one-pixel magenta lines between them; the top row and the left column carry
// the grid colour only where a line meets them (and in the corner).  Cell k
// is filled with the opaque grey level fills[k] (255 when not given).
struct GridPicture {
    int width, height;
    std::vector<unsigned char> px;
};

GridPicture grid_picture(const std::vector<int>& widths, int cell_height, const std::vector<int>& fills) {
    GridPicture g;
    g.width = 1;
    for (int w : widths) g.width += w + 1;
    g.height = cell_height + 2;
    g.px.assign((size_t)g.width * g.height * 4, 0);
    auto set = [&](int x, int y, int v, bool grid) {
        unsigned char* p = &g.px[((size_t)y * g.width + x) * 4];
        p[0] = (unsigned char)(grid ? 255 : v), p[1] = (unsigned char)(grid ? 0 : v);
        p[2] = (unsigned char)(grid ? 255 : v), p[3] = 255;
    };
    set(0, 0, 0, true);
    int x = 0;
    for (size_t k = 0; k < widths.size(); k++) {
        int v = k < fills.size() ? fills[k] : 255;
        for (int cx = 1; cx <= widths[k]; cx++)
            for (int y = 1; y <= cell_height; y++) set(x + cx, y, v, false);
        x += widths[k] + 1;
        for (int y = 0; y < g.height; y++) set(x, y, 0, true);
    }
    for (int xx = 0; xx < g.width; xx++) set(xx, g.height - 1, 0, true);
    return g;
}

bool make_font(Font* f, const GridPicture& g, const char* chars) {
    unsigned char* copy = (unsigned char*)qz_malloc(g.px.size());
    memcpy(copy, g.px.data(), g.px.size());
    return font_from_pixels(f, copy, g.width, g.height, chars);
}

// Cell height 8: "-" 4 wide (advance 0.5, so a tab is 4 lines), "a" 8, "b" 12.
class TextFont : public ::testing::Test {
protected:
    Font f{};
    void SetUp() override { ASSERT_TRUE(make_font(&f, grid_picture({4, 8, 12}, 8, {}), "-ab")); }
    void TearDown() override { font_free(&f); }
};

TEST_F(TextFont, GlyphsComeFromTheGridCells) {
    EXPECT_FLOAT_EQ(f.advance['-'], 0.5f);
    EXPECT_FLOAT_EQ(f.advance['a'], 1.0f);
    EXPECT_FLOAT_EQ(f.advance['b'], 1.5f);
    EXPECT_FLOAT_EQ(f.advance[' '], 0.5f);       // the space is as wide as "-"
    EXPECT_FLOAT_EQ(f.advance['z'], 2.0f / 3);   // not in the font
    EXPECT_FALSE(f.defined['z']);
    // "a" is the interior of the second cell: x 6..13, y 1..8 of a 28 x 10 picture.
    EXPECT_FLOAT_EQ(f.glyph['a'][0], 6.0f / 28);
    EXPECT_FLOAT_EQ(f.glyph['a'][2], 14.0f / 28);
    EXPECT_FLOAT_EQ(f.glyph['a'][1], 1.0f / 10);
    EXPECT_FLOAT_EQ(f.glyph['a'][3], 9.0f / 10);
    // The grid is white and transparent afterwards; cells are untouched.
    const unsigned char* corner = f.pixels;
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[3], 0);
    const unsigned char* inside = f.pixels + ((size_t)1 * f.width + 6) * 4;
    EXPECT_EQ(inside[3], 255);
}

TEST_F(TextFont, MeasuresTabsLinesAndEscapes) {
    const struct {
        const char* text;
        float width;
        int lines;
    } cases[] = {
        {"", 0, 1},
        {"ab", 2.5f, 1},
        {"a b", 3.0f, 1},
        {"a\tb", 5.5f, 1},          // tab from 1 to 4
        {"aaa\tb", 5.5f, 1},        // tab from 3 to 4
        {"aaaa\tb", 9.5f, 1},       // exactly on a stop: on to the next
        {"ab\nb", 2.5f, 2},
        {"ab\rb", 2.5f, 1},         // \r returns without a new line
        {"\033[31ma\033[0m", 1.0f, 1},
        {"\033[1;31;42mb", 1.5f, 1},
        {"z", 2.0f / 3, 1},
        {"a\033", 1.0f, 1},         // an escape cut off at the end
        {"\033Xab", 2.5f, 1},       // an escape without "[" ends at its final byte
    };
    for (const auto& c : cases) {
        float w;
        int n;
        text_measure(&f, c.text, &w, &n);
        EXPECT_NEAR(w, c.width, 1e-5) << c.text;
        EXPECT_EQ(n, c.lines) << c.text;
    }
    Font empty{};
    EXPECT_EQ(text_width(&empty, "ab"), 0);
}

TEST_F(TextFont, EscapesChooseColoursPerPass) {
    const float caller[4] = {0.5f, 0.9f, 0.2f, 0.6f};
    const struct {
        const char* text;
        int pass;
        std::vector<std::vector<float>> colours;  // rgb per glyph
    } cases[] = {
        {"\033[31ma\033[0mb", 0, {{1, 0.75f, 0}, {0.5f, 0.9f, 0.2f}}},
        {"\033[1;31ma", 0, {{1, 0.75f, 0.75f}}},             // bold: palette 9
        {"\033[31;1ma", 0, {{1, 0.75f, 0.75f}}},
        {"\033[1ma\033[22mb", 0, {{0.75f, 1, 0.45f}, {0.5f, 0.9f, 0.2f}}},  // caller colour raised
        {"\033[31;42ma", 0, {{1, 0.75f, 0}}},               // 42 is for the shadow
        {"\033[31;42ma", 1, {{0, 1, 0}}},                   // 31 is for the text
        {"\033[35ma\033[mb", 0, {{1, 0, 0}, {0.5f, 0.9f, 0.2f}}},  // no parameters resets
        {"\033[3xma", 0, {{0.5f, 0.9f, 0.2f}}},  // not a colour: skipped up to "x", "m" is not in the font
        {"\033(Bab", 0, {{0.5f, 0.9f, 0.2f}, {0.5f, 0.9f, 0.2f}}},
    };
    for (const auto& c : cases) {
        GlyphQuad q[8];
        float x = 0, y = 0;
        int n = text_layout(&f, c.text, c.pass, caller, &x, &y, q, 8);
        ASSERT_EQ(n, (int)c.colours.size()) << c.text;
        for (int i = 0; i < n; i++) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(q[i].rgba[k], c.colours[i][k], 1e-6) << c.text << " glyph " << i;
            EXPECT_FLOAT_EQ(q[i].rgba[3], 0.6f);
        }
    }
}

TEST_F(TextFont, LayoutMovesThePen) {
    const float white[4] = {1, 1, 1, 1};
    GlyphQuad q[8];
    float x = 2, y = 10;
    int n = text_layout(&f, "ab\n\tb z", 0, white, &x, &y, q, 8);
    ASSERT_EQ(n, 3);
    EXPECT_FLOAT_EQ(q[0].x0, 2);
    EXPECT_FLOAT_EQ(q[0].x1, 3);
    EXPECT_FLOAT_EQ(q[1].x0, 3);
    EXPECT_FLOAT_EQ(q[1].y0, 10);
    EXPECT_FLOAT_EQ(q[1].y1, 11);
    EXPECT_FLOAT_EQ(q[2].x0, 6);   // the tab stop at 4 from the left margin 2
    EXPECT_FLOAT_EQ(q[2].y0, 9);
    EXPECT_NEAR(x, 6 + 1.5f + 0.5f + 2.0f / 3, 1e-5);
    // Blank text draws nothing and leaves the pen.
    x = 0, y = 0;
    EXPECT_EQ(text_layout(&f, " \t\n", 0, white, &x, &y, q, 8), 0);
    EXPECT_EQ(x, 0);
    // More glyphs than room are counted but not written.
    EXPECT_EQ(text_layout(&f, "abababab", 0, white, &x, &y, q, 2), 8);
}

TEST(FontGrid, PicturesWithoutCellsAreRefused) {
    Font f{};
    // Only the top-left pixel has the grid colour: no cell.
    std::vector<unsigned char> px(8 * 8 * 4, 200);
    px[0] = 1, px[1] = 2, px[2] = 3, px[3] = 4;
    unsigned char* copy = (unsigned char*)qz_malloc(px.size());
    memcpy(copy, px.data(), px.size());
    EXPECT_FALSE(font_from_pixels(&f, copy, 8, 8, "0123456789"));
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(f.pixels, nullptr);
    // One cell for four characters: the rest stay undefined.
    GridPicture g = grid_picture({3}, 4, {});
    EXPECT_TRUE(make_font(&f, g, "0123"));
    EXPECT_TRUE(f.defined['0']);
    EXPECT_FALSE(f.defined['1']);
    font_free(&f);
}

TEST(FontGrid, MissingFontIsReportedAndEmpty) {
    settings_defaults();
    clear_messages();
    Font f{};
    EXPECT_FALSE(font_load(&f, "/nonexistent/font.png", "abc"));
    EXPECT_FALSE(f.loaded);
    ASSERT_GE(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Can't open font '/nonexistent/font.png'");
}

// Numbers: every digit cell is filled with its own grey so the copied pixels
// show which glyph landed where.
TEST(NumberPainting, CentresClipsAndCondenses) {
    std::vector<int> wide(10, 10), narrow(10, 4), fills;
    for (int i = 0; i < 10; i++) fills.push_back(10 + i * 20);
    Font normal{}, condensed{};
    ASSERT_TRUE(make_font(&normal, grid_picture(wide, 12, fills), "0123456789"));
    ASSERT_TRUE(make_font(&condensed, grid_picture(narrow, 12, fills), "0123456789"));
    const int W = 24, H = 16;
    struct Case {
        const char* text;
        int first_x;  // first column painted
        int last_x;   // last column painted
    } cases[] = {
        {"7", 7, 16},    // 10 wide, centred in 24
        {"12", 2, 21},   // 20 <= 27: the normal font
        {"123", 6, 17},   // 30 > 27: condensed, 12 wide
        {"1234567", 0, 23},  // 28 wide condensed: clipped both sides
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px((size_t)W * H * 4, 0);
        render_number_with(&normal, &condensed, px.data(), W, H, c.text);
        int first = -1, last = -1;
        for (int x = 0; x < W; x++)
            if (px[((size_t)8 * W + x) * 4 + 3]) {
                if (first < 0) first = x;
                last = x;
            }
        EXPECT_EQ(first, c.first_x) << c.text;
        EXPECT_EQ(last, c.last_x) << c.text;
        // Rows 2..13 hold the 12-high glyphs, centred in 16.
        EXPECT_EQ(px[((size_t)1 * W + first) * 4 + 3], 0) << c.text;
        EXPECT_NE(px[((size_t)2 * W + first) * 4 + 3], 0) << c.text;
        EXPECT_NE(px[((size_t)13 * W + first) * 4 + 3], 0) << c.text;
        EXPECT_EQ(px[((size_t)14 * W + first) * 4 + 3], 0) << c.text;
        // The first painted column comes from the first digit's cell.
        if (c.first_x > 0) {
            EXPECT_EQ(px[((size_t)8 * W + first) * 4], 10 + (c.text[0] - '0') * 20) << c.text;
        }
    }
    // Without a condensed font the normal one is clipped instead.
    Font none{};
    std::vector<unsigned char> px((size_t)W * H * 4, 0);
    render_number_with(&normal, &none, px.data(), W, H, "123");
    EXPECT_EQ(px[((size_t)8 * W + 0) * 4], 10 + 1 * 20);  // "1" cut at the left edge
    font_free(&normal);
    font_free(&condensed);
}

// The shipped fonts load and hold every character they are meant to.
TEST(GameFonts, LoadFromTheGameData) {
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    files_shutdown();
    build_file_index();
    load_fonts();
    EXPECT_TRUE(text_font.loaded);
    for (int c = '!'; c <= '~'; c++) EXPECT_TRUE(text_font.defined[c]) << (char)c;
    for (const Font* f : {&number_font, &condensed_font}) {
        ASSERT_TRUE(f->loaded);
        for (int c = '0'; c <= '9'; c++) EXPECT_TRUE(f->defined[c]);
    }
    // A proportional font: "W" is wider than "i"; digits share one width.
    EXPECT_GT(text_font.advance['W'], text_font.advance['i'] * 1.5f);
    EXPECT_LT(condensed_font.advance['0'], number_font.advance['0']);
    // A three-digit number fits the plate in the condensed digits.
    float w = text_width(&condensed_font, "888");
    EXPECT_LT(w * 126, 9.0f / 8 * 128);
    free_fonts();
    files_shutdown();
}

}  // namespace
