// Engine sounds: for every bike class a ".braap" file, its sound table and
// the recordings the table names, made by a physical model of a
// single-cylinder engine "recorded" at several speeds and loads.
//
// The model, per firing cycle: the exhaust valve or port opens on a cylinder
// still at pressure and the blowdown pulse runs into the exhaust pipe, a
// waveguide with reflections at the valve, at the area changes of an
// expansion chamber (two-strokes) and at the silencer; the silencer damps the
// highs and the tailpipe radiates what gets through.  The intake breathes
// through an airbox that rings at its Helmholtz frequency, with turbulent
// hiss; the cylinder's pressure rise knocks the cases, which ring at their
// own frequencies; valves snap shut (four-strokes), pistons slap
// (two-strokes) and the primary gears whine.  Cycle by cycle the pressure
// varies, a lean two-stroke on a closed throttle misses (the "ring-ding"),
// and a four-stroke on the overrun pops now and then.
//
// A cell of the table holds W consecutive cycles recorded once the model has
// settled into a pattern that repeats every W cycles, so the recording loops
// without a seam.  The engine speed of a row is the one whose cycle is a
// whole number of samples long.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

namespace {

const int RATE = 44100;
const double SPEED_OF_SOUND = 1140.63;  // ft/s

enum { MAX_ROWS = 8, COLUMNS = 3 };

// The parts of the sound, balanced against the exhaust by their loudness
// over the whole table.
enum { PART_EXHAUST, PART_HISS, PART_INTAKE, PART_KNOCK, PART_CLATTER, PART_WHINE, PARTS };

struct EngineModel {
    const char* engine_class;
    const char* comment;
    bool two_stroke;
    float rows[MAX_ROWS];        // recorded engine speeds, rpm
    int row_count;
    int cycles;                  // W
    // Exhaust: pulse time constant (ms), header length and, for an
    // expansion chamber, the belly length (ft); silencer cut-off, its boom
    // and the tailpipe's radiation corner (Hz).
    float blowdown_ms;
    float header_ft, belly_ft;
    float silencer_hz, boom_hz, boom_level, radiation_hz;
    // Intake: airbox Helmholtz frequency.
    float airbox_hz;
    // Mechanical: case resonances, primary gear teeth per crank turn.
    float case_hz[3];
    int gear_teeth;
    // Loudness of each part against the exhaust (PART_*; the exhaust's is 1).
    float mix[PARTS];
    // Cycle-by-cycle pressure spread and what a closed throttle does:
    // misfire share (two-strokes) or overrun pop share (four-strokes).
    float spread;
    float closed_misfire, closed_pop;
    // Peak level of the recordings.
    float peak;
    // The .braap: load mapping, lowest speed, the synthesiser's own pipe and
    // the cycle-by-cycle rpm jitter.
    float lowtorque, hightorque, minrpm;
    float pipe_length, pipe_spread, pipe_gain;
    float lope_rpm;
};

const EngineModel models[] = {
    {"450f", "450 four-stroke: a big slow single, deep thump through an absorptive silencer",
     false, {1500, 2500, 4000, 5500, 7000, 8500, 10000, 11500}, 8, 4,
     1.7f, 3.9f, 0, 1700, 75, 0.45f, 60, 115, {780, 1650, 2900}, 21, {1, 0.22f, 0.3f, 0.12f, 0.06f, 0.03f},
     0.10f, 0, 0.10f, 0.62f, -6, 28, 1300, 3.9f, 0.5f, -0.55f, 70},
    {"250f", "250 four-stroke: a revvy single, higher and busier than the 450",
     false, {1800, 3000, 5000, 7000, 9000, 11000, 13000}, 7, 4,
     1.15f, 3.2f, 0, 2300, 95, 0.35f, 80, 150, {950, 2000, 3500}, 19, {1, 0.25f, 0.28f, 0.12f, 0.07f, 0.04f},
     0.10f, 0, 0.08f, 0.56f, -4, 16, 1500, 3.2f, 0.45f, -0.5f, 60},
    {"250", "250 two-stroke: every turn fires into a tuned expansion chamber, crackle and ring",
     true, {1500, 2500, 4000, 5500, 7000, 8500, 10000}, 7, 6,
     0.75f, 1.45f, 1.7f, 3400, 140, 0.2f, 110, 160, {1300, 2700, 4400}, 23, {1, 0.3f, 0.2f, 0.08f, 0.08f, 0.025f},
     0.16f, 0.42f, 0, 0.6f, -5, 25, 1300, 2.0f, 0.35f, -0.5f, 90},
    {"125", "125 two-stroke: a smaller chamber, higher and sharper than the 250",
     true, {1800, 3500, 5500, 7500, 9500, 11500, 13000}, 7, 6,
     0.55f, 1.15f, 1.35f, 3800, 170, 0.15f, 140, 190, {1600, 3200, 5100}, 23, {1, 0.32f, 0.2f, 0.07f, 0.09f, 0.025f},
     0.16f, 0.45f, 0, 0.54f, -3.5f, 14, 1500, 1.55f, 0.3f, -0.45f, 90},
    {"50", "50 mini two-stroke: a tiny high-revving buzz with a short pipe",
     true, {2000, 4000, 6000, 8000, 10000, 12000}, 6, 6,
     0.32f, 0.7f, 0.75f, 4600, 260, 0.08f, 260, 260, {2300, 4100, 6300}, 17, {1, 0.35f, 0.25f, 0.06f, 0.12f, 0.03f},
     0.2f, 0.5f, 0, 0.42f, -0.8f, 3, 1800, 1.1f, 0.2f, -0.4f, 120},
};

const float LOADS[COLUMNS] = {0, 0.5f, 1};

// --- small filters -------------------------------------------------------------------

struct OnePole {  // low-pass
    double a = 0, y = 0;
    void set(double hz) { a = 1 - exp(-2 * M_PI * hz / RATE); }
    double run(double x) { return y += a * (x - y); }
};

// Two-pole resonator.  As a filter (ring false) it passes its centre
// frequency at about unit gain; struck (ring true) a unit impulse sets it
// ringing at unit amplitude.
struct Resonator {
    double b1 = 0, b2 = 0, g = 0, y1 = 0, y2 = 0;
    void set(double hz, double q, bool ring = false) {
        double w = 2 * M_PI * hz / RATE;
        double r = exp(-M_PI * hz / (q * RATE));
        b1 = 2 * r * cos(w);
        b2 = -r * r;
        g = ring ? sin(w) : (1 - r) * 2 * sin(w);
    }
    double run(double x) {
        double y = g * x + b1 * y1 + b2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Delay {
    double line[4096] = {};
    int length = 1, at = 0;
    void set(double ft) {
        length = (int)lround(ft / SPEED_OF_SOUND * RATE);
        if (length < 1) length = 1;
        if (length > 4095) length = 4095;
    }
    double out() const { return line[(at + 4096 - length) & 4095]; }
    void push(double x) {
        line[at] = x;
        at = (at + 1) & 4095;
    }
};

// Deterministic noise in [-1, 1).
struct Noise {
    uint32_t s;
    double next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s >> 8) * (2.0 / 16777216.0) - 1;
    }
};

// --- one engine on the test bench ----------------------------------------------------------

struct Bench {
    const EngineModel* m;
    Delay head_out, head_back, belly_out, belly_back;
    OnePole pipe_loss_out, pipe_loss_back, silencer1, silencer2, radiation, hiss_lp, intake_lp;
    Resonator boom, airbox, hiss_band, cases[3], click;
    Noise noise;
    double gear_phase = 0;
    double last_q = 0;

    void start(const EngineModel* model, uint32_t seed) {
        *this = Bench();
        m = model;
        noise.s = seed | 1;
        head_out.set(m->header_ft);
        head_back.set(m->header_ft);
        belly_out.set(m->belly_ft > 0 ? m->belly_ft : 0.1);
        belly_back.set(m->belly_ft > 0 ? m->belly_ft : 0.1);
        pipe_loss_out.set(6000);
        pipe_loss_back.set(6000);
        silencer1.set(m->silencer_hz);
        silencer2.set(m->silencer_hz * 1.6);
        radiation.set(m->radiation_hz);
        boom.set(m->boom_hz, 2.5);
        airbox.set(m->airbox_hz, 5);
        hiss_band.set(1800, 1.2);
        hiss_lp.set(5000);
        intake_lp.set(900);
        for (int i = 0; i < 3; i++) cases[i].set(m->case_hz[i], 18 + 6 * i, true);
        click.set(m->two_stroke ? 3900 : 5200, 25, true);
    }

    // One sample: q is the gas flow into the exhaust, valve 0..1 how far the
    // exhaust is open, intake the flow into the airbox, knock and clatter
    // impulses on the cases, crank the crank frequency in Hz.  The parts of
    // the sound go to part[PARTS], to be balanced over the whole table.
    void step(double q, double valve, double intake, double knock, double clatter, double crank, double load,
              double* part) {
        // The pipe: a wave runs out to the silencer (through the belly of a
        // chamber) and partly back; the valve end reflects it while shut.
        double back_at_valve = pipe_loss_back.run(head_back.out());
        double valve_reflect = 0.92 - 0.7 * valve;
        head_out.push(q + valve_reflect * back_at_valve);
        double at_end = pipe_loss_out.run(head_out.out());
        double through;
        if (m->two_stroke) {
            // Diffuser (widening: inverted reflection) then baffle cone
            // (narrowing: upright reflection), stinger passes the rest.
            const double k1 = -0.45, k2 = 0.6;
            double from_belly = belly_back.out();
            head_back.push(k1 * at_end + (1 - k1) * from_belly);
            double into_belly = (1 + k1) * at_end - k1 * from_belly;
            belly_out.push(into_belly);
            double at_cone = belly_out.out();
            belly_back.push(k2 * at_cone);
            through = (1 - k2) * at_cone;
        } else {
            const double r_end = -0.5;
            head_back.push(r_end * at_end);
            through = (1 + r_end) * at_end;
        }
        // A motocross silencer is a straight perforated core in packing:
        // it takes the edge off the highs rather than removing them.
        double muffled = 0.6 * silencer2.run(silencer1.run(through)) + 0.25 * through;
        muffled += m->boom_level * boom.run(through) * 3;
        double exhaust = muffled - radiation.run(muffled);  // the tailpipe radiates changes, not steady flow

        // Turbulent jet noise at the tailpipe rides on the flow through it.
        double flow = hiss_lp.run(fabs(through) + 0.3 * fabs(q));
        double hiss = hiss_band.run(noise.next()) * flow * 10;

        double air = airbox.run(intake) + intake_lp.run(noise.next() * fabs(intake)) * 0.5;

        double cases_ring = 0;
        for (int i = 0; i < 3; i++) cases_ring += cases[i].run(knock) * (1.0 - 0.25 * i);
        double clicks = click.run(clatter * (1 + 0.5 * noise.next()));

        gear_phase += crank * m->gear_teeth / RATE;
        gear_phase -= floor(gear_phase);
        double whine = sin(2 * M_PI * gear_phase) * (0.3 + 0.7 * load);

        part[PART_EXHAUST] = exhaust;
        part[PART_HISS] = hiss;
        part[PART_INTAKE] = air * (0.25 + 0.75 * load);
        part[PART_KNOCK] = cases_ring;
        part[PART_CLATTER] = clicks;
        part[PART_WHINE] = whine;
    }
};

// Pressure of each of the W cycles of a cell: spread, misfires, pops.
void cycle_pressures(const EngineModel* m, int row, int column, double load, double* pressure) {
    for (int k = 0; k < m->cycles; k++) {
        double r = mk_hash_unit(k, row * 8 + column, 7001) * 2 - 1;
        // A closed throttle still draws some mixture: about 12 dB down.
        double p = (0.25 + 0.75 * load) * (1 + m->spread * r);
        double chance = mk_hash_unit(k, row * 8 + column, 7002);
        double closed = 1 - load;
        if (m->two_stroke && chance < m->closed_misfire * closed * closed) p *= 0.1;  // no light-up
        if (!m->two_stroke && chance < m->closed_pop * closed) p = 0.9;                // a pop on the overrun
        pressure[k] = p;
    }
    // Keep the first cycle firing so every cell starts from a real cycle.
    if (pressure[0] < 0.05) pressure[0] = 0.12;
}

// Records the W cycles of one cell at `rpm` and `load`: each part into
// out[part] (W * length samples, not yet balanced or scaled).
void record_cell(const EngineModel* m, int row, int column, int length, double load, float* const* out) {
    const double cycles_per_turn = m->two_stroke ? 1 : 0.5;
    const double rpm = RATE * 60.0 / (length * cycles_per_turn);
    const double crank = rpm / 60;
    const double degrees = m->two_stroke ? 360 : 720;
    double pressure[16];
    cycle_pressures(m, row, column, load, pressure);
    Bench bench;
    bench.start(m, mk_hash(row, column, 7003));
    // Settle for at least 0.4 s and two rounds of the W-cycle pattern.
    int settle_rounds = 2;
    while (settle_rounds * m->cycles * length < RATE * 2 / 5) settle_rounds++;
    const double tau = m->blowdown_ms * 0.001 * RATE;
    const double rise = tau * 0.04;  // the valve cracks open on a cylinder at pressure
    for (int round = 0; round <= settle_rounds; round++) {
        for (int k = 0; k < m->cycles; k++) {
            double p = pressure[k];
            // Timing wobble of the pulse within the cycle (a few degrees).
            double shift = (mk_hash_unit(k, row * 8 + column, 7004) - 0.5) * 4;
            for (int i = 0; i < length; i++) {
                double a = i * degrees / length - shift;  // crank degrees from the exhaust opening
                double t = (a > 0 ? a : 0) / degrees * length;  // samples since opening
                double q = 0, valve = 0, intake = 0, knock = 0, clatter = 0;
                double open_span = m->two_stroke ? 190 : 250;
                if (a >= 0 && a < open_span) {
                    valve = pow(sin(M_PI * a / open_span), 0.7);
                    q = p * (1 - exp(-t / rise)) * exp(-t / tau);               // blowdown
                    q += 0.18 * p * sin(M_PI * a / open_span) * (0.5 + 0.5 * load);  // piston pushing out
                }
                if (m->two_stroke) {
                    if (a >= 200 && a < 340) intake = -sin(M_PI * (a - 200) / 140) * (0.2 + 0.8 * load);
                    double tdc = 275;
                    if (fabs(a - tdc) < 0.5 * degrees / length) knock = p * 1.0;
                    if (fabs(a - 95) < 0.5 * degrees / length || fabs(a - tdc + 4) < 0.5 * degrees / length)
                        clatter = 0.6;  // piston slap at the turnarounds
                } else {
                    if (a >= 230 && a < 470) intake = -sin(M_PI * (a - 230) / 240) * (0.2 + 0.8 * load);
                    double tdc = 590;
                    if (fabs(a - tdc) < 0.5 * degrees / length) knock = p;
                    if (fabs(a - 250) < 0.5 * degrees / length || fabs(a - 470) < 0.5 * degrees / length)
                        clatter = 1;  // a valve seating
                }
                double part[PARTS];
                bench.step(q, valve, intake, knock, clatter, crank, load, part);
                if (round == settle_rounds)
                    for (int n = 0; n < PARTS; n++) out[n][k * length + i] = (float)part[n];
            }
        }
    }
}

// A remap list of `count` entries over 0..W-1, so the recorded cycles come
// in an order that does not repeat every W cycles.
void write_remap(FILE* f, const EngineModel* m, int row, int column) {
    const int count = 29;
    for (int i = 0; i < count; i++) {
        // Mostly the next cycle in order (seamless), sometimes another.
        int j = mk_hash_unit(i, row * 8 + column, 7005) < 0.7f ? i % m->cycles
                                                               : (int)(mk_hash(i, row * 8 + column, 7006) % m->cycles);
        fprintf(f, "%d ", j);
    }
    fprintf(f, "-1 ");
}

bool build_engine(const char* stage, const EngineModel* m) {
    const double cycles_per_turn = m->two_stroke ? 1 : 0.5;
    int lengths[MAX_ROWS];
    float* parts[MAX_ROWS][COLUMNS][PARTS];
    double energy[PARTS] = {};
    long total = 0;
    for (int r = 0; r < m->row_count; r++) {
        lengths[r] = (int)lround(RATE * 60.0 / (m->rows[r] * cycles_per_turn));
        int count = lengths[r] * m->cycles;
        for (int c = 0; c < COLUMNS; c++) {
            for (int n = 0; n < PARTS; n++) parts[r][c][n] = (float*)qz_malloc(sizeof(float) * (size_t)count);
            record_cell(m, r, c, lengths[r], LOADS[c], parts[r][c]);
            for (int n = 0; n < PARTS; n++)
                for (int i = 0; i < count; i++) energy[n] += (double)parts[r][c][n][i] * parts[r][c][n][i];
            total += count;
        }
    }
    // Each part at its share of the exhaust's loudness over the table; the
    // sum goes into the first part's buffer.
    double weight[PARTS];
    for (int n = 0; n < PARTS; n++)
        weight[n] = energy[n] > 0 ? m->mix[n] * sqrt(energy[PART_EXHAUST] / energy[n]) : 0;
    double top = 0;
    float* cells[MAX_ROWS][COLUMNS];
    for (int r = 0; r < m->row_count; r++) {
        for (int c = 0; c < COLUMNS; c++) {
            float* sum = parts[r][c][0];
            for (int i = 0; i < lengths[r] * m->cycles; i++) {
                double v = 0;
                for (int n = 0; n < PARTS; n++) v += weight[n] * parts[r][c][n][i];
                sum[i] = (float)v;
                top = fmax(top, fabs(v));
            }
            for (int n = 1; n < PARTS; n++) qz_free(parts[r][c][n]);
            cells[r][c] = sum;
        }
    }
    (void)total;
    // One scale for the whole table, so loads and speeds keep their levels.
    double scale = top > 0 ? m->peak / top : 1;
    char path[1024], name[256];
    snprintf(name, sizeof name, "engines/%s.table", m->engine_class);
    FILE* table = mk_create(mk_path(path, stage, name));
    if (!table) return false;
    fprintf(table, "SOUNDTABLE %d %d\n", m->row_count, COLUMNS);
    for (int r = 0; r < m->row_count; r++) fprintf(table, "%.3f ", RATE * 60.0 / (lengths[r] * cycles_per_turn));
    fprintf(table, "\n");
    for (int c = 0; c < COLUMNS; c++) fprintf(table, "%g ", LOADS[c]);
    fprintf(table, "\n");
    bool ok = true;
    for (int r = 0; r < m->row_count; r++) {
        for (int c = 0; c < COLUMNS; c++) {
            int count = lengths[r] * m->cycles;
            uint8_t* bytes = (uint8_t*)qz_malloc((size_t)count * 2);
            for (int i = 0; i < count; i++) {
                long v = lround(cells[r][c][i] * scale * 32767);
                v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                bytes[2 * i] = (uint8_t)(v & 255);
                bytes[2 * i + 1] = (uint8_t)((v >> 8) & 255);
            }
            snprintf(name, sizeof name, "engines/%s/r%dc%d.raw", m->engine_class, r, c);
            ok = mk_write_file(mk_path(path, stage, name), bytes, (size_t)count * 2) && ok;
            qz_free(bytes);
            qz_free(cells[r][c]);
            write_remap(table, m, r, c);
            fprintf(table, "%d @%s\n", m->cycles, name);
        }
    }
    fclose(table);

    snprintf(name, sizeof name, "default%s.braap", m->engine_class);
    FILE* f = mk_create(mk_path(path, stage, name));
    if (!f) return false;
    fprintf(f, "# %s\n", m->comment);
    fprintf(f, "soundtable @engines/%s.table\n", m->engine_class);
    fprintf(f, "minrpm %g\nlowtorque %g\nhightorque %g\n", m->minrpm, m->lowtorque, m->hightorque);
    fprintf(f, "pipe %g %g %g 0 15\n", m->pipe_length, m->pipe_spread, m->pipe_gain);
    // The engine never turns quite evenly: a little rpm jitter from cycle to
    // cycle, most audible at idle as a lope.
    // The jitter averages to nothing, so the mean speed is the engine's.
    const int jitters = 23;
    long bias[jitters], sum = 0;
    for (int i = 0; i < jitters; i++) {
        bias[i] = lround((mk_hash_unit(i, 0, 7007 + (int)(m - models)) * 2 - 1) * m->lope_rpm);
        sum += bias[i];
    }
    long rest = sum % jitters;  // what whole shares leave, spread one by one
    fprintf(f, "bias");
    for (int i = 0; i < jitters; i++)
        fprintf(f, " %ld", bias[i] - sum / jitters - (i < labs(rest) ? (rest > 0 ? 1 : -1) : 0));
    fprintf(f, "\n");
    fclose(f);
    return ok;
}

}  // namespace

bool build_engine_sounds(const char* stage) {
    for (const EngineModel& m : models)
        if (!build_engine(stage, &m)) return false;
    return true;
}
