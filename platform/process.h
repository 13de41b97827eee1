#pragma once
// Process services used after a track has loaded: keep the game's memory
// resident and run at a raised priority.  Each step is logged with its result.
void kapl_boost_process();
