-- Loads the saved session in a fresh process and checks, on every track, that
-- Kelpwire and the changed parameter came back and that audio still flows.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = load_session(os.getenv("SESSION_DIR"), "kelpwire")
assert(s, "could not load the session")

local expected_steps = {}
for name, step in string.gmatch(os.getenv("EXPECTED_STEPS"), "(%a+)=([-0-9.]+)") do
  expected_steps[name] = tonumber(step)
end

local label = os.getenv("PARAM_LABEL")
local expected = tonumber(os.getenv("PARAM_VALUE"))
local tracks, params = {}, {}
for _, t in ipairs(TRACKS) do
  local route = s:route_by_name(t.name)
  if route:isnil() then error("track " .. t.name .. " missing after reload") end
  local track = route:to_track()
  local plugin = find_kelpwire(track)
  if plugin == nil then error("Kelpwire missing on " .. t.name .. " after reload") end
  local index = find_param(plugin, label)
  if index == nil then error("no parameter labelled " .. label .. " after reload") end
  local value = ARDOUR.LuaAPI.get_processor_param(plugin, index)
  log(t.name, "restored", label, value, "expected", expected)
  if math.abs(value - expected) > 1e-4 then error("parameter did not come back on " .. t.name) end
  tracks[t.name], params[t.name] = track, { plugin = plugin, index = index }
end

-- The Dummy backend's test tone differs in level from process to process, so
-- the sound is compared by the restored parameter's effect: putting the
-- parameter back to its default must raise the output by as much as setting
-- it lowered it before saving.
local restored = measure_settled(s, tracks, true)
log_peaks("output peak as restored", restored)
for _, t in ipairs(TRACKS) do
  local p = params[t.name]
  assert(ARDOUR.LuaAPI.set_processor_param(p.plugin, p.index, tonumber(os.getenv("DEFAULT_VALUE"))))
end
local default = measure_settled(s, tracks, false)
log_peaks("output peak at the default", default)
for _, t in ipairs(TRACKS) do
  local step = default[t.name] - restored[t.name]
  log(t.name, "step", step, "before saving", expected_steps[t.name])
  if not (math.abs(step - expected_steps[t.name]) < 1.0) then
    error("the reloaded session does not sound as it was saved on " .. t.name)
  end
end

close_session()
log("KELPWIRE-DAW-VERIFIED")
