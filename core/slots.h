#pragma once
// The rider slots of a session and the codes a session is started with.
//
// A session has 160 rider slots.  The menus' gate slots, a server's slot
// table and a demo's line-up all name what goes into a slot with one of
// these codes.

enum { RIDER_SLOTS = 160 };

enum SlotCode {
    SLOT_CODE_EMPTY = 0,      // nobody (while a demo plays: its next unplaced rider)
    SLOT_CODE_PLAYER = 1,     // the local player; only the first 1 counts
    SLOT_CODE_ROBOT = 2,      // the next robot of the shuffled roster
    SLOT_CODE_ROBOT_125 = 3,  // a robot on a bike whose name contains "125" (the 2-stroke class)
    SLOT_CODE_ROBOT_250 = 4,  // a robot on a bike whose name contains "250" (the 4-stroke class)
    SLOT_CODE_REMOTE = 5,     // a rider of the network session's slot table
    SLOT_CODE_NUMBER = 1000   // 1000 + N: the robot with rider number N
};
