#pragma once
// Points series and the race results file.
//
// A series file ("*.series") names a championship: a title, the robot
// entrants by rider number, a skill, and events (a title, a track folder,
// minutes and laps, 40 moto points and 40 round points).  Events whose
// round points start with 0 are early motos of the round that the next
// event with non-zero round points ends.  Competitors are the n entrants
// (index 0..n-1) and the player (index n).
//
// The standings file "@" + series file name + "_standings" holds one line
// per completed event: each competitor's position + 1, "%d " each.
//
// "@results.txt" is written when a race is complete: a header line, a
// table of finishers in official order, then each finisher's gate times.
enum {
    SERIES_POINTS = 40,
    SERIES_MAX_ENTRANTS = 159,
    SERIES_MAX_NUMBER = 99999,        // entrants' rider numbers are 0..this
    SERIES_TEXT = 1024,
    SERIES_WHY = 160                  // room for the reason a file is refused
};

struct SeriesEvent {
    char title[SERIES_TEXT];
    int track;                        // index into the track list
    int minutes, laps;
    int moto_points[SERIES_POINTS];
    int round_points[SERIES_POINTS];  // [0] == 0: this event does not end a round
    int* results;                     // n + 1 positions (0-based), n = not placed
    int* round_ranks;                 // n + 1 ranks in the round this event ends
};

struct Series {
    char title[SERIES_TEXT];
    char file[SERIES_TEXT];           // the file-index name it came from
    char standings_name[SERIES_TEXT + 16];
    int skill;
    int entrants;                     // n
    int* numbers;                     // n rider numbers
    int event_count;
    SeriesEvent* events;
    int completed;
    int* totals;                      // n + 1 series totals
};

// A series file that was not loaded, and why ("line 4: event 1: ...").
struct SeriesRefusal {
    char file[SERIES_TEXT];
    char why[SERIES_WHY];
};

// The loaded series, in load order, and the files refused.
struct SeriesList {
    Series** items;
    int count;
    int selected;                     // menu cursor
    int entered;                      // -1 none
    int event;                        // the event being raced in it, -1 none
    SeriesRefusal* refused;
    int refused_count;
};
extern SeriesList series_list;
// Log each series and event loaded (the program's debug level).
extern int series_verbose;

// Reads "@" + name and its standings file; adds the series to the list.
// False when the file cannot be read, does not parse or names a track that
// is not installed: the file and the reason join the refused list and are
// said on screen and on standard error.
bool load_series(const char* name);
// Parses series text; false on any missing or malformed item, with the
// line and the item in why (why may be nullptr).  The result is not added
// to the list.  Track names are looked up in the track list.
bool parse_series_text(const char* text, Series* out, char* why, int why_size);
// Reads standings text into the series (the events it completes) and
// computes the scores.
void parse_standings_text(Series* s, const char* text);
// Writes the standings file; false when it cannot be created.
bool write_standings(const Series* s);
void free_series(Series* s);
void free_series_list();

// Recomputes the round ranks and totals from the completed events.
void score_series(Series* s);

// Fills 160 slot codes for the series' next event (see the grid rule).
// False when every event is completed.
bool series_grid(const Series* s, int codes[160]);
// (start_series_event, which resets the session for the next event, is in
// session/series_event.h.)
// "Reset Points": forgets the completed events in memory.
void reset_series_points(int index);

// The title of the points-series event being raced (entered), nullptr in
// any other session.
const char* series_event_title();

// Stores the result of the entered event, if any: positions from the
// official order when final, else the running order (the player placed only
// when finished without a cut penalty).
void record_series_result();

// Rewrites "@results.txt" when the leader of the official order has
// finished, unless results_to_home is off (korvax-race hands the results
// to its caller and leaves the player's file alone).
extern bool results_to_home;
void write_results_file();
// The results text (as written to the file); returns its length, 0 when
// no results are due.  out is always terminated.
int results_text(char* out, int size);
