// The start of a points series event.
#include "session/series_event.h"

#include "core/tics.h"
#include "race/series.h"
#include "session/reset.h"
#include "track/session.h"

void start_series_event(int index, bool entering, bool record_demo) {
    // An index outside the list, an entry into an already entered series, or a series without a
    // grid starts nothing.
    if (index < 0 || index >= series_list.count) return;
    if (entering && series_list.entered == index) return;
    Series* s = series_list.items[index];
    int codes[RIDER_SLOTS];
    if (!series_grid(s, codes)) return;
    // The event at index completed is the next one not yet ridden.
    const SeriesEvent* ev = &s->events[s->completed];
    select_track(track_list.folders.items[ev->track]);
    // Minutes become tics; for example, 20 minutes gives 1200 * tics_per_second.
    reset_session(codes, false, record_demo, ev->minutes * 60 * tics_per_second, ev->laps, s->skill);
    if (entering) {
        // Set only after reset_session, which begins by calling record_series_result.
        series_list.entered = index;
        series_list.event = s->completed;
    }
}
