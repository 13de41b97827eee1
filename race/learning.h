#pragma once
// Learning of the robots' lines (race/lines.h), called by the progress
// code.  Every segment a human rider completes offline on the bike becomes
// a candidate line (offer_line) unless the rider fell or the recording ran
// out; every segment a robot completes on the line it picked counts as a
// success (with its times) or a failure of that line: a failure when the
// rider is down or has strayed more than 4 ft from its path or rides well
// above the path's speed.

// Offline races learn lines (the "--learn"/"--nolearn" option; on by
// default).
extern bool robot_learning;

// Every 32nd tic for every rider: human riders' positions are recorded.
void learn_sample(int slot, int tic);
// When a rider registers sequence gate a: a counted gate ends a segment.
void learn_segment(int slot, int a);
