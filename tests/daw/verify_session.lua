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

-- The Dummy backend's test tone differs in level from process to process, so
-- the sound is compared by the restored parameter's effect: putting the
-- parameter back to its default must raise the output by as much as setting
-- it lowered it before saving.
local restored_peak = measure_output(s, track)
assert(ARDOUR.LuaAPI.set_processor_param(plugin, index, tonumber(os.getenv("DEFAULT_VALUE"))))
local default_peak = measure_output(s, track)
local expected_step = tonumber(os.getenv("EXPECTED_STEP"))
log("output peak dBFS", restored_peak, "at the default", default_peak, "step before saving", expected_step)
if not (math.abs((default_peak - restored_peak) - expected_step) < 1.0) then
  error("the reloaded session does not sound as it was saved")
end

close_session()
log("KELPWIRE-DAW-VERIFIED")
