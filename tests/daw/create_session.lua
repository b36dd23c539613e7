-- Creates a session with Kelpwire on a stereo audio track, checks audio flows
-- through it, changes a parameter and saves.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = create_session(os.getenv("SESSION_DIR"), "kelpwire", 48000)
assert(s, "could not create the session")
local track = s:new_audio_track(2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
                                ARDOUR.TrackMode.Normal, true):front()

local plugin = ARDOUR.LuaAPI.new_plugin(s, "Kelpwire", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then error("Kelpwire is not in Ardour's plug-in list (scan failed?)") end
if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("could not insert Kelpwire") end

-- The chamber reverb of the start-up preset modulates its tail, which makes
-- peak levels wander; switch it off so levels compare closely.
local chamber = find_param(plugin, "Chamber On")
if chamber == nil then error("no Chamber On parameter") end
assert(ARDOUR.LuaAPI.set_processor_param(plugin, chamber, 0))

-- The cabinet responses finish loading in the background after the plug-in
-- starts; give the first sound a few tries. The Dummy backend's test tone
-- changes frequency from process to process, and a low one comes out of the
-- amplifier and cabinet far quieter, so "audio" means above -80 dBFS.
local before = measure_output(s, track)
for attempt = 1, 4 do
  if before > -80 then break end
  before = measure_output(s, track)
end
log("output peak dBFS", before)
if not (before > -80) then error("no audio came out of the track through Kelpwire") end

local label = os.getenv("PARAM_LABEL")
local index = find_param(plugin, label)
if index == nil then error("no parameter labelled " .. label) end
assert(ARDOUR.LuaAPI.set_processor_param(plugin, index, tonumber(os.getenv("PARAM_VALUE"))))
log("set", label, "to", ARDOUR.LuaAPI.get_processor_param(plugin, index))

-- The change must be audible, so the reloaded session can be compared by ear.
local after = measure_output(s, track)
log("output peak dBFS after the change", after)
if math.abs(after - before) < 3 then error("the parameter change did not change the sound") end
log("KELPWIRE-STEP", string.format("%.3f", before - after))

s:save_state("", false, false, false, false, false)
close_session()
log("KELPWIRE-DAW-SAVED")
