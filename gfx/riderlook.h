#pragma once
// How a rider looks: the texture groups of a bike (bike graphics, wheels,
// rider kit, helmet), the names of their normal and specular maps, the number
// plate picture in the colours of the bike graphics, and the lists of
// graphics choices the menus offer.

enum { PLATE_SIZE = 128, PLATE_NUMBER_CHARS = 7 };

// Number plate colours from a texture's info text: "[numberbackground:" and
// "[numberforeground:" followed by "r,g,b" in 0..1 (clamped).  Defaults are a
// white background with black digits.  A key whose value does not parse as
// three finite numbers keeps its default and shows "Warning: Bad number
// colour in '%.900s'" with the texture name; returns false then.
bool number_plate_colours(const char* info, const char* texture_name, unsigned char background[3],
                          unsigned char foreground[3]);

// Paints the plate picture (PLATE_SIZE square, RGBA): white and transparent,
// the first 7 characters of the number painted by the digit fonts, then each
// colour channel mixed from the foreground (0) to the background (255).
void make_plate_pixels(unsigned char* rgba, const char* number, const unsigned char background[3],
                       const unsigned char foreground[3]);
// The mixing step alone, for a painted picture of `count` texels.
void mix_plate_colours(unsigned char* rgba, int count, const unsigned char background[3],
                       const unsigned char foreground[3]);

// The texture's name with its extension replaced by suffix ("_norm.png").
void texture_variant_name(const char* texture, const char* suffix, char* out, int size);
// The kit name: the texture name cut before the second "-" of its file name
// ("@bikes/cr125-red-alt.png" gives "@bikes/cr125-red"); false when the file
// name has fewer than two dashes.
bool texture_kit_name(const char* texture, char* out, int size);

// The map files of a texture: "_norm" / "_spec" with ".seq", ".png" or
// ".ppm" (first found by exists()), tried on the texture, then on its kit
// name, then on the kit name of the fallback texture; the first source
// that has both wins, else whatever the texture itself has.  Empty names
// for maps not found.
void find_texture_maps(const char* texture, const char* fallback, bool (*exists)(const char* name),
                       char* normal, char* specular, int size);

// The texture a group is drawn with: the chosen one when usable() accepts it
// (it loads and the group's first model exists for it), else the bike
// model's default; an empty or missing choice means the default.  A chosen
// texture that is refused shows "Warning: Can't load %.900s".
const char* pick_group_texture(const char* chosen, const char* fallback,
                               bool (*usable)(const char* texture, const void* context), const void* context);

// One graphics choice of a menu list.
struct GraphicsChoice {
    char path[256];   // "@" + the file's name with folder; "" for "default"
    char label[128];  // the file name after the prefix, without ".png" / ".scram"
};
// The choices for a file-name prefix: "default", then every listed file whose
// name (without folder) starts with the prefix and ends in ".png" (not
// "_norm.png" or "_spec.png") or ".png.scram" (not the map ones), in list
// order.  names is a NULL-terminated list such as the file index.  Returns
// the count written (at most max).
int graphics_choices(const char* const* names, const char* prefix, GraphicsChoice* out, int max);
