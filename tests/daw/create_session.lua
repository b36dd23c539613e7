-- Creates a session with Kelpwire on a mono track, a mono track with strict
-- I/O and a stereo track; checks audio flows through each at the expected
-- level, changes a parameter on each and saves.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = create_session(os.getenv("SESSION_DIR"), "kelpwire", 48000)
assert(s, "could not create the session")

local tracks, plugins = {}, {}
for _, t in ipairs(TRACKS) do
  local track = s:new_audio_track(t.inputs, 2, nil, 1, t.name, ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true):front()
  track:set_strict_io(t.strict)
  -- Every input from the same source, so the tracks can be compared.
  local input = track:input()
  input:disconnect_all(nil)
  for i = 0, t.inputs - 1 do
    if input:connect(input:audio(i), "system:capture_1", nil) ~= 0 then error("could not connect " .. t.name) end
  end

  local plugin = ARDOUR.LuaAPI.new_plugin(s, "Kelpwire", ARDOUR.PluginType.VST3, "")
  if plugin:isnil() then error("Kelpwire is not in Ardour's plug-in list (scan failed?)") end
  if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("could not insert Kelpwire on " .. t.name) end

  -- The chamber reverb of the start-up preset modulates its tail, which makes
  -- peak levels wander; switch it off so levels compare closely.
  local chamber = find_param(plugin, "Chamber On")
  if chamber == nil then error("no Chamber On parameter") end
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, chamber, 0))
  tracks[t.name], plugins[t.name] = track, plugin
end

local before = measure_settled(s, tracks, true)
log_peaks("output peak", before)

local label = os.getenv("PARAM_LABEL")
for _, t in ipairs(TRACKS) do
  local index = find_param(plugins[t.name], label)
  if index == nil then error("no parameter labelled " .. label) end
  assert(ARDOUR.LuaAPI.set_processor_param(plugins[t.name], index, tonumber(os.getenv("PARAM_VALUE"))))
end

-- The change must be audible on every track, so the reloaded session can be
-- compared by ear.
local after = measure_settled(s, tracks, false)
log_peaks("output peak after the change", after)
local steps = {}
for _, t in ipairs(TRACKS) do
  local step = before[t.name] - after[t.name]
  if math.abs(step) < 3 then error("the parameter change did not change the sound on " .. t.name) end
  steps[#steps + 1] = string.format("%s=%.3f", t.name, step)
end
log("KELPWIRE-STEPS " .. table.concat(steps, ","))

s:save_state("", false, false, false, false, false)
close_session()
log("KELPWIRE-DAW-SAVED")
