#pragma once
// The per-tic race step.  run_tic advances the session by one tic of 1/128 s;
// the session's tic counter (session.tic, track/session.h) counts them from
// the reset.  The referee, physics and scripts join the step here.

void run_tic();
