-- Loads the saved session in a fresh process and checks, on every track, that
-- Kelpwire and the changed parameter came back and that the session sounds
-- as it did when saved: the same phrase gives the same levels, with the
-- parameter as saved and once more at its default.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = load_session(os.getenv("SESSION_DIR"), "kelpwire")
assert(s, "could not load the session")
local saved = read_levels(os.getenv("LEVELS_FILE"))

local label = os.getenv("PARAM_LABEL")
local expected = tonumber(os.getenv("PARAM_VALUE"))
local tracks = find_tracks(s)
local params = {}
for _, t in ipairs(TRACKS) do
  local plugin = find_kelpwire(tracks[t.name])
  if plugin == nil then error("Kelpwire missing on " .. t.name .. " after reload") end
  local index = find_param(plugin, label)
  if index == nil then error("no parameter labelled " .. label .. " after reload") end
  local value = ARDOUR.LuaAPI.get_processor_param(plugin, index)
  log(t.name, "restored", label, value, "expected", expected)
  if math.abs(value - expected) > 1e-4 then error("parameter did not come back on " .. t.name) end
  params[t.name] = { plugin = plugin, index = index }
end

local function check_as_saved(levels, set, what)
  for _, t in ipairs(TRACKS) do
    if not (math.abs(levels[t.name] - saved[set][t.name]) <= 0.5) then
      error(string.format("%s, %s sounds at %.2f dBFS, not at %.2f dBFS as before saving", what, t.name,
                          levels[t.name], saved[set][t.name]))
    end
  end
end

local restored = play_until_ready(s, tracks)
log_levels("level as restored", restored)
check_tracks_match(restored, "as restored")
check_as_saved(restored, "after", "as restored")

for _, t in ipairs(TRACKS) do
  local p = params[t.name]
  assert(ARDOUR.LuaAPI.set_processor_param(p.plugin, p.index, tonumber(os.getenv("DEFAULT_VALUE"))))
end
local default = play_pass(s, tracks)
log_levels("level at the default", default)
check_tracks_match(default, "at the default")
check_as_saved(default, "before", "with the parameter back at its default")

close_session()
log("KELPWIRE-DAW-VERIFIED")
