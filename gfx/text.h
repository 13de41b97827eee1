#pragma once
// Bitmap fonts and text: everything the game writes on screen goes through
// here.  The module owns the three fonts (the text font "@font.png" and the
// digit fonts "@numbers.png" and "@numbers-condensed.png"), glyph extraction
// from grid images, measuring, colour escapes and drop shadows, the text
// space of the HUD, and painting rider numbers into pictures.
//
// Text is laid out in line units: one text line is 1 high and a glyph is its
// advance wide.  The text space on screen spans [-W, W] across and [-H, H] up
// (W/H = the window's aspect); with a text size of N lines one line is 2H/N
// high and the pen starts one line below the top-left corner.

enum { FONT_GLYPHS = 256, TEXT_PALETTE = 16, TEXT_TAB_SPACES = 8 };

struct Font {
    bool loaded;
    int texture;                 // texture id once uploaded, else 0
    int width, height;           // of the image, pixels
    unsigned char* pixels;       // RGBA, grid cleared; kept for the digit fonts
    float glyph[FONT_GLYPHS][4]; // left, top, right, bottom in texture coordinates
    float advance[FONT_GLYPHS];  // cell width / cell height; 2/3 when undefined
    bool defined[FONT_GLYPHS];
};

extern Font text_font;       // "!" through "~"
extern Font number_font;     // "0" through "9"
extern Font condensed_font;  // "0" through "9", narrower

// Builds a font from an RGBA image in which a one-pixel grid (the colour of
// the top-left pixel) separates glyph cells: column boundaries from the first
// row, row boundaries from the first column, cells given to `chars` left to
// right, top to bottom.  Grid pixels become white and transparent.  Takes
// ownership of rgba (qz_malloc'd) in every case.  False, with the font left
// empty, when the image holds no cell.
bool font_from_pixels(Font* f, unsigned char* rgba, int width, int height, const char* chars);
// Reads a PNG through the file layer; on failure shows "Can't open font
// '%.512s'" and leaves the font empty (text in it is then not drawn).
bool font_load(Font* f, const char* name, const char* chars);
void font_free(Font* f);
// The three game fonts; a missing one is reported and left empty.
void load_fonts();
void free_fonts();

// Width in line heights of the widest line and the number of lines.  "\t"
// goes to the next multiple of 8 space widths, "\r" and "\n" return to x = 0,
// escape sequences take no room.  An empty font measures 0.
void text_measure(const Font* f, const char* text, float* width, int* lines);
float text_width(const Font* f, const char* text);

// The escape colour state of one pass (0 text, 1 shadow).
struct TextMode {
    bool caller;  // the caller's colour
    bool bold;
    int index;    // palette index 0..7 before bold is added
};
void text_mode_reset(TextMode* m);
// Parses the escape sequence starting at s[0] == 27 and updates the mode
// for the pass; returns the bytes it spans (at least 1, never past the end).
int text_escape(const char* s, TextMode* m, int pass);
// The colour of the mode: the caller's (raised by 0.25 when bold) or the
// palette entry; alpha is always the caller's.
void text_mode_colour(const TextMode* m, const float caller[4], float out[4]);
extern const float text_palette[TEXT_PALETTE][3];
// The escape colours of the colour-blind palette, used instead while on.
extern const float text_palette_colour_blind[TEXT_PALETTE][3];
void text_set_colour_blind(bool on);

// One glyph of laid-out text, in line units (y up).
struct GlyphQuad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
    float rgba[4];
    int ch;
};
// Lays text out from the pen (x, y) for a pass: quads for drawable glyphs,
// at most `max` of them (more are counted, not written).  The pen moves on
// and is returned through x and y.  Returns the number of glyphs.
int text_layout(const Font* f, const char* text, int pass, const float rgba[4], float* x, float* y,
                GlyphQuad* out, int max);
// True when text has nothing to draw (empty or white space only).
bool text_blank(const char* text);

// --- drawing (through the GL layer) -----------------------------------------
// The fonts' textures are made on first use.  text_begin sets up the text
// space for a window and a text size in lines (orthographic, program 1,
// blending on, depth test off) and puts the pen at the top-left, one line
// down.  Pen positions are in line units from the bottom-left corner.
void text_begin(int window_width, int window_height, float lines);
// Flat drawing over the view (text, gauges): program 1, an orthographic
// projection of the given extents, depth test and culling off, alpha
// blending on.
void flat_overlay(float left, float right, float bottom, float top);
void text_set_pen(float x, float y);
float text_pen_x();
float text_pen_y();
float text_lines();        // the text size of the current text space
float text_half_width();   // W, in screen units (H = 1)
float text_line_height();  // 2H / lines, in screen units
// Plain text at the pen in the given colour (the pen moves on).
void text_draw(const Font* f, float r, float g, float b, float a, const char* text);
// A black shadow at half alpha offset by (1/16, -1/16) line, then the text.
void text_draw_shadowed(const Font* f, float r, float g, float b, float a, const char* text);
// Shadowed in (0.75, 0.75, 0.75), then the pen moves down one line.
void text_grey_line(const char* text);
// Centred between x0 and x1 (line units), at the pen's height.
void text_draw_centred(const Font* f, float x0, float x1, bool shadow, float r, float g, float b, float a,
                       const char* text);
// Right-aligned at x, shadowed.
void text_draw_right(const Font* f, float x, float r, float g, float b, float a, const char* text);
// Glyphs drawn since the last call (statistics).
int text_glyphs_drawn();
// A GL texture with a full mipmap chain from an RGBA picture, clamped at its
// edges (font pictures, number plates); 0 without a GL context.
unsigned upload_picture(const unsigned char* rgba, int width, int height);
// Frees the fonts' textures (shutdown, or a lost GL context).
void text_release_textures();

// Paints a number into an RGBA picture with the digit font, centred, glyph
// pixels copied and clipped to the picture; the condensed font is used when
// the number would be wider than 9/8 of the picture and it is loaded.
void render_number_with(const Font* normal, const Font* condensed, unsigned char* rgba, int width, int height,
                        const char* text);
void render_number(unsigned char* rgba, int width, int height, const char* text);
