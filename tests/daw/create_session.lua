-- Creates a session with a mono track, a mono track with strict I/O and a
-- stereo track (each with a capture track recording its output), saves it,
-- and imports the phrase file into each track's playlist.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local dir, name = os.getenv("SESSION_DIR"), "kelpwire"
local s = create_session(dir, name, RATE)
assert(s, "could not create the session")
create_tracks(s)
s:save_state("", false, false, false, false, false)
close_session()

import_phrase(dir, name, os.getenv("PHRASE_WAV"))
log("KELPWIRE-DAW-CREATED")
