-- Loads the saved session in a fresh process and checks that Kelpwire and the
-- changed parameter came back and that audio still flows.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = load_session(os.getenv("SESSION_DIR"), "kelpwire")
assert(s, "could not load the session")
local track = s:route_by_name("Guitar"):to_track()
if track:isnil() then error("track missing after reload") end

local plugin = find_kelpwire(track)
if plugin == nil then error("Kelpwire missing after reload") end

local label = os.getenv("PARAM_LABEL")
local index = find_param(plugin, label)
if index == nil then error("no parameter labelled " .. label .. " after reload") end
local value = ARDOUR.LuaAPI.get_processor_param(plugin, index)
local expected = tonumber(os.getenv("PARAM_VALUE"))
log("restored", label, value, "expected", expected)
if math.abs(value - expected) > 1e-4 then error("parameter did not come back") end

local peak = measure_output(s, track)
local expected_peak = tonumber(os.getenv("EXPECTED_PEAK"))
log("output peak dBFS", peak, "before saving", expected_peak)
if not (math.abs(peak - expected_peak) < 1.0) then error("the reloaded session does not sound the same") end

close_session()
log("KELPWIRE-DAW-VERIFIED")
