#pragma once
// The game-data builder.  It writes the default data set into the product
// folder: "zzzz.saf" (game-wide textures and the stock bike shapes) and one
// archive per track ("rabbithill.saf", "stadium.saf", ...), plus a header naming the
// digests the game checks at start-up.  Everything is generated from fixed
// seeds, so two runs produce the same bytes and therefore the same digests.
//
// Files are first written into staging folders (outside the product folder, so
// the game never indexes half-built data) and then packed.
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>

#include "core/alloc.h"

// ---------------------------------------------------------------------------
// Writers shared by the generators (mkdata.cpp).

// Opens a plain path for writing ("wb"), creating its folders; nullptr (and a
// message on stderr) on failure.
FILE* mk_create(const char* path);
// Writes bytes to a plain path, creating its folders; false (and a message on
// stderr) on failure.
bool mk_write_file(const char* path, const void* data, size_t size);
// Writes a text file built printf-style.
bool mk_write_text(const char* path, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Writes an 8-bit PNG with 1 (grey), 3 (RGB) or 4 (RGBA) channels, rows top
// first.
bool mk_write_png(const char* path, int width, int height, int channels, const uint8_t* pixels);
// Writes a binary PGM ("P5") or PPM ("P6") picture, rows top first.
bool mk_write_pnm(const char* path, int width, int height, int channels, const uint8_t* pixels);
// Joins folder and name with one "/" into buf (at least 1024 bytes).
const char* mk_path(char* buf, const char* folder, const char* name);

// ---------------------------------------------------------------------------
// Deterministic noise (noise.cpp).  Values are the same on every run and every
// machine with IEEE floats; nothing here touches the game's random generator.

// A 32-bit integer hash of up to three lattice coordinates and a seed.
uint32_t mk_hash(int x, int y, int seed);
// Uniform in [0, 1) from a hash.
float mk_hash_unit(int x, int y, int seed);
// Smooth gradient noise in about [-1, 1].  With period > 0 the lattice wraps
// every `period` units in x and y, so pictures built from it tile seamlessly.
float mk_noise(float x, float y, int seed, int period);
// Sum of `octaves` noise layers, each twice the frequency and `gain` times the
// amplitude of the previous one.  The period doubles with the frequency.
float mk_fractal(float x, float y, int seed, int octaves, float gain, int period);

// ---------------------------------------------------------------------------
// Drawing (canvas.cpp, glyphs.cpp).  A canvas holds straight (not
// premultiplied) RGBA in floats 0..1, rows top first.

struct MkCanvas {
    int width, height;
    float* px;  // width * height * 4
};

MkCanvas mk_canvas(int width, int height, float r, float g, float b, float a);
void mk_canvas_free(MkCanvas* c);
// Composites a colour over one pixel with the given coverage (0..1); pixels
// outside the canvas are ignored.
void mk_blend(MkCanvas* c, int x, int y, float r, float g, float b, float a);
// Fills the pixels whose centres satisfy inside(x, y) with anti-aliasing by
// 4 x 4 supersampling; box limits the pixels looked at.
void mk_fill_shape(MkCanvas* c, int x0, int y0, int x1, int y1, bool (*inside)(float x, float y, const void* arg),
                   const void* arg, float r, float g, float b, float a);
// Fills the pixels within `radius` of the segment (ax, ay)-(bx, by).
void mk_fill_segment(MkCanvas* c, float ax, float ay, float bx, float by, float radius, float r, float g, float b,
                     float a);
// Text in the 5 x 7 alphabet, each alphabet pixel drawn as a scale x scale
// square; one character advances 6 * scale.  Returns the width drawn.
int mk_draw_text(MkCanvas* c, int x, int y, int scale, const char* text, float r, float g, float b, float a);
int mk_text_width(const char* text, int scale);
// Saves as an 8-bit PNG with 3 (alpha dropped) or 4 channels.
bool mk_canvas_save(const MkCanvas* c, const char* path, int channels);

// The trackside tree pictures ("scenery/pine.png", "scenery/broadleaf.png")
// are painted on a 128 x 256 canvas and trimmed of their clear margins above
// and at the sides, so that a billboard's quad holds no clear margin to fill.
// A tree that would stand `size` feet tall on the whole canvas is a
// billboard of size `size * height` and this aspect (width over height).
struct MkTreeFrame {
    float height;  // share of the canvas height that the picture keeps
    float aspect;
};
void mk_tree_frame(bool pine, MkTreeFrame* f);

// Lettering in the fonts' TrueType face (the 5 x 7 alphabet without it):
// text with its baseline at y, `pixels` per em; draws only when draw is set.
// Returns the width.
int mk_ttf_text(MkCanvas* c, int x, int baseline, int pixels, const char* text, float r, float g, float b, float a,
                bool draw);

// True when the pixel (column 0..4, row 0..6) of the character's glyph is ink.
bool mk_glyph_pixel(int ch, int column, int row);

// ---------------------------------------------------------------------------
// Meshes and the ".km" model writer (kmesh.cpp).  Models are in the axes of
// the body that carries them (x lateral, y up, forwards is -z).  Vertices take
// the bone weights set on the mesh when they are made (skinned models).

enum { MK_BONES = 9 };

struct MkVertex {
    float p[3], n[3], uv[2];  // uv as written: v runs upwards
    float w[MK_BONES];
};
struct MkTri {
    int v[3];
};
struct MkMesh {
    float shininess, reflectivity, colour[3];
    float weights[MK_BONES];  // for the vertices made next
    QzArray<MkVertex> verts;
    QzArray<MkTri> tris;
};
// A rectangle of the texture in fractions of its size, top-left origin.
struct MkRect {
    float u0, v0, u1, v1;
};

void mk_mesh_init(MkMesh* m, float shininess, float reflectivity, float r, float g, float b);
void mk_mesh_free(MkMesh* m);
// Vertices made next belong to one bone, or to two with b's share.
void mk_mesh_bone(MkMesh* m, int bone);
void mk_mesh_blend(MkMesh* m, int a, int b, float share_b);
int mk_vertex(MkMesh* m, const float p[3], const float n[3], float u, float v);
void mk_triangle(MkMesh* m, int a, int b, int c);
// A tube through points with a radius per point, `sides` around; the picture
// runs around (u) and along (v); caps close the ends.
void mk_path_tube(MkMesh* m, const float (*points)[3], const float* radii, int count, int sides, const MkRect* uv,
                  bool caps);
void mk_tube(MkMesh* m, const float a[3], const float b[3], float ra, float rb, int sides, const MkRect* uv,
             bool caps);
// An ellipsoid with its own axes (rows) and radii; axis 1 is its pole.
void mk_ellipsoid(MkMesh* m, const float c[3], const float axes[3][3], const float radii[3], int segments,
                  int rings, const MkRect* uv);
void mk_sphere(MkMesh* m, const float c[3], float r, int segments, int rings, const MkRect* uv);
// A ring around the x axis: radius R to the middle of an elliptic section
// of half-width rx (along x) and half-height ry (radial).
void mk_torus_x(MkMesh* m, const float c[3], float R, float rx, float ry, int segments, int sides, const MkRect* uv);
// Part of such a ring, from angle a0 to a1 (radians about x from +y towards
// +z); its picture spans the part.
void mk_torus_arc_x(MkMesh* m, const float c[3], float R, float rx, float ry, float a0, float a1, int segments,
                    int sides, const MkRect* uv);
void mk_box(MkMesh* m, const float lo[3], const float hi[3], const MkRect* uv);
// A convex outline of (z, y) points extruded from x0 to x1: both sides take
// their picture from side_uv by position within the given (z, y) bounds (the
// +x side mirrored), the edges run along edge_uv.
void mk_extrude_x(MkMesh* m, const float (*outline)[2], int n, float x0, float x1, const MkRect* side_uv,
                  const MkRect* edge_uv, float z_min, float z_max, float y_min, float y_max);
// A flat quad a, b, c, d (top-left, top-right, bottom-right, bottom-left as
// seen from its front) showing the whole of uv.
void mk_quad(MkMesh* m, const float a[3], const float b[3], const float c[3], const float d[3], const MkRect* uv);
// Turns and moves the vertices made since first_vertex: p = rot p + offset.
void mk_mesh_transform(MkMesh* m, int first_vertex, const float rot[3][3], const float offset[3]);
// Copies the vertices of m from first_vertex on, and the triangles among
// them, into a reflection mesh (material shininess -1), each vertex pushed
// `grow` along its normal so the gloss lies just over the part it covers.
// Nothing when shine is null.
void mk_mesh_shine(MkMesh* shine, const MkMesh* m, int first_vertex, float grow);
// Writes the meshes as a ".km" model: "KM1", or "KM2 <bones> rider" with a
// weight per bone on every vertex when bones > 0.
bool mk_write_km(const char* path, const MkMesh* meshes, int count, int bones);

// ---------------------------------------------------------------------------
// Ground surfaces.  The ground textures are named after the surfaces so that
// the tile loader's transition scheme finds them: "ground/dirt.png",
// "ground/dirt-alt1.png" and, for a cell whose corners mix two surfaces,
// "ground/dirt-grass-0011.png" (A-B-wxyz: w, x, y, z are the (-x,-z), (+x,-z),
// (-x,+z) and (+x,+z) corners, 1 meaning surface B).  In the pictures x runs
// along the columns and z down the rows.  Transitions exist for the pairs of
// mk_surface_pairs only (the pairs some venue lets meet).

enum { MK_DIRT, MK_HARDPACK, MK_LOAM, MK_GRASS, MK_SAND, MK_DUNE, MK_STANDS, MK_SEA, MK_SURFACES };
enum { MK_SURFACE_PAIRS = 9 };
extern const int mk_surface_pairs[MK_SURFACE_PAIRS][2];
extern const char* const mk_surface_names[MK_SURFACES];
// Writes the texture's name relative to the data folder ("ground/....png").
// a == b: the plain surface (alt selects the "-alt1" variant); a < b: the
// transition with the given corner pattern 1..14.
void mk_ground_texture_name(char* buf, int size, int a, int b, int pattern, int alt);

// ---------------------------------------------------------------------------
// Generators.  Each writes its files into the given staging folder, whose
// contents become one archive with member names relative to it.

// Game-wide pictures (textures.cpp): ground tiles and their transition tiles
// under "ground/", the HUD pictures, the title art, roost, sky faces, tree
// billboards under "scenery/", plain colours.
bool build_textures(const char* stage);
// The bitmap fonts "font.png", "numbers.png", "numbers-condensed.png"
// (fonts.cpp).
bool build_fonts(const char* stage);
// The default start-gate piece (startgate.cpp): "startgate.km",
// "startgate.ppm" and "startgate.shp".
bool build_startgate(const char* stage);
// The tracks (tracks.cpp); each writes the folder "<stage>/<track name>/".
bool build_rabbithill(const char* stage);
// The track's nofrills.js and frills.js with their sounds (after its statues).
bool write_track_scripts(const char* folder);
bool build_flatland(const char* stage);
// The supercross stadium (stadium.cpp) and the sand track by the sea
// (sandtrack.cpp), each with its own art in its folder.
bool build_stadium(const char* stage);
bool build_sandtrack(const char* stage);
// Their `frills.js` and `nofrills.js` and the sounds the scripts play
// (venue_scripts.cpp): the stadium's floodlight show and crowd over its lamp
// banks (x, height above ground, z), the sand track's flags and surf.
bool write_stadium_scripts(const char* folder, const float (*lamps)[3], int lamp_count);
bool write_sandtrack_scripts(const char* folder, float surf_x, float surf_z);
// The default points series ("spring.series", "venues.series") over the
// default tracks.
bool build_series(const char* stage);

// The bike models of every model family of the catalogue, in the proportions
// of its geometry, with lower-detail "_lod" variants: frame and bodywork,
// fork upper and lower, swingarm, side and front plates, wheels (bikeart.cpp).
bool build_bike_models(const char* stage);
// The rider: skinned body, first-person body, back plate and helmet models
// (riderart.cpp).
bool build_rider_models(const char* stage);
// Where the models find their paint (paint.cpp).
enum { MK_PAINT_MAIN, MK_PAINT_SECOND, MK_PAINT_FRAME, MK_PAINT_SEAT, MK_PAINT_ENGINE, MK_PAINT_METAL,
       MK_PAINT_RUBBER, MK_PAINT_FORK, MK_SWATCHES };
enum { MK_DECAL_SHROUD, MK_DECAL_PANEL, MK_DECAL_SEAT, MK_DECAL_FENDER, MK_DECAL_TANK, MK_DECALS };
enum { MK_WHEEL_TREAD, MK_WHEEL_SIDEWALL, MK_WHEEL_RIM, MK_WHEEL_HUB, MK_WHEEL_SPOKE, MK_WHEEL_DISC,
       MK_WHEEL_REGIONS };
enum { MK_RIDER_JERSEY, MK_RIDER_SLEEVE, MK_RIDER_GLOVE, MK_RIDER_PANTS, MK_RIDER_BOOT, MK_RIDER_REGIONS };
enum { MK_HELMET_SHELL, MK_HELMET_LENS, MK_HELMET_GOGGLE, MK_HELMET_VISOR, MK_HELMET_REGIONS };
MkRect mk_bike_swatch(int swatch);
MkRect mk_bike_decal(int decal);
MkRect mk_wheel_region(int region);
MkRect mk_rider_region(int region);
MkRect mk_helmet_region(int region);
// Writes "<texture>.png" and "<texture>-alt.png" with their ".info" files
// in the maker's colours of the family, lettered with its name.
bool mk_paint_bike_family(const char* stage, const char* texture, const char* lettering);
// The paint: bike graphics of every family in its colour schemes with "-alt"
// variants and ".info" number colours, "wheels.png", rider kits and helmets
// (paint.cpp).
bool build_paint(const char* stage);
// The world's art (worldart.cpp): sky faces and the environment map, the
// trackside models "scenery/haybale.km", "tuffblock.km", "banner.km",
// "tower.km", "fence.km" with their "_lod<n>" variants and textures, the
// start gate's distant variant, the crowd picture.
bool build_world_art(const char* stage);
// Six sky pictures (north, east, south, west, up faces and the angular
// environment map) named by faces, coloured per view direction.
bool mk_write_sky(const char* stage, const char* const faces[6], void (*colour)(const float d[3], float rgb[3]));
// A banner's picture (for "scenery/banner.km"): white lettering on a colour.
bool mk_write_banner_texture(const char* stage, const char* name, const char* text, float r, float g, float b);
// A track's centre line as the track builders know it.
struct MkTrackLine {
    int n;                   // samples, one per ds feet, closed
    float ds;
    const float *x, *z;      // position
    const float *tx, *tz;    // unit tangent
    const float* curvature;  // signed, per foot
    const float* half_width;
    int gate_sample;
    float width;             // the terrain's side
    const float* sun;        // the lighting's sun vector
    const float* height;     // the track surface's height on the line
    const char* banners[2];  // banner pictures: every third banner shows the second
};
// Writes the track's `statues` (bales, tuff blocks, banners, tower, fences),
// appends the crowd to its `billboards` and the sun's lens flare to its
// `lighting`.
bool write_trackside(const char* folder, const MkTrackLine* line);

// Track officials (flaggerart.cpp): the starter, lap-board flagger and
// marshal pictures and animations under "flaggers/", and a track's
// `flaggers` file standing them at the gate, the finish line and corners.
bool build_flagger_art(const char* stage);
enum { MK_MAX_MARSHALS = 8 };
struct MkFlaggerPlan {
    float starter_a[2], starter_b[2];   // (x, z): where the starter shows his boards, where he walks to
    float walk_time;                    // seconds
    float lapboard[2];
    int marshal_count;
    float marshal[MK_MAX_MARSHALS][2];
    int marshal_gate[MK_MAX_MARSHALS];  // the checkpoint each one watches
};
bool write_flaggers(const char* folder, const MkFlaggerPlan* plan);
// The plan for a track line: starter ahead of the gate, lap board at the
// last checkpoint, marshals inside the tightest corners.
bool write_line_flaggers(const char* folder, const MkTrackLine* line, const int* checkpoint_samples,
                         int checkpoints);

// Worn ground (groundart.cpp): the decal pictures "decals/<kind>.png" with
// their "_tnorm" relief and "_tspec" shine maps (ruts, braking bumps, wet
// patches), and a track's `decals` placing them along its centre line.
bool build_ground_wear(const char* stage);
bool write_track_wear(const char* folder, const MkTrackLine* line);

// The stock bike and rider collision shapes (shapes.cpp): writes
// "generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp",
// "generic_swingarm.shp", "front_wheel.shp", "rear_wheel.shp" and
// "generic_rider.shp" into out_folder.
bool build_bike_shapes(const char* out_folder);

// Engine sounds (engines.cpp): for each bike class "default<class>.braap",
// its table "engines/<class>.table" and the recordings under
// "engines/<class>/".
bool build_engine_sounds(const char* stage);
