-- Loads the session with the imported phrase, inserts Kelpwire on every
-- track, checks that every track sounds at the same level, changes a
-- parameter on each and saves. The levels before and after the change are
-- written for the script that reloads the session.
dofile(os.getenv("DAW_SCRIPTS") .. "/daw_common.lua")
start_dummy_engine()

local s = load_session(os.getenv("SESSION_DIR"), "kelpwire")
assert(s, "could not load the session")
local tracks = find_tracks(s)
for _, t in ipairs(TRACKS) do
  if tracks[t.name]:playlist():region_list():size() ~= 1 then error("the phrase is not on " .. t.name) end
end

local plugins = {}
for _, t in ipairs(TRACKS) do
  local plugin = ARDOUR.LuaAPI.new_plugin(s, "Kelpwire", ARDOUR.PluginType.VST3, "")
  if plugin:isnil() then error("Kelpwire is not in Ardour's plug-in list (scan failed?)") end
  if tracks[t.name]:add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("could not insert Kelpwire on " .. t.name) end
  -- The chamber reverb of the start-up preset modulates its tail with a
  -- free-running oscillator; switch it off so a pass sounds as the one before.
  local chamber = find_param(plugin, "Chamber On")
  if chamber == nil then error("no Chamber On parameter") end
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, chamber, 0))
  plugins[t.name] = plugin
end

-- The self-check of the comparison: KELPWIRE_DAW_ALTER=TRACK:DB turns one
-- track's fader by DB, after the plug-in; the comparison must then fail.
local alter = os.getenv("KELPWIRE_DAW_ALTER")
if alter and alter ~= "" then
  local name, db = alter:match("^(%a+):([-0-9.]+)$")
  assert(tracks[name], "KELPWIRE_DAW_ALTER names no track: " .. alter)
  tracks[name]:gain_control():set_value(10 ^ (tonumber(db) / 20), PBD.GroupControlDisposition.NoGroup)
  log("altered", name, "by", db, "dB")
end

local before = play_until_ready(s, tracks)
log_levels("level", before)
check_tracks_match(before, "as inserted")

local label = os.getenv("PARAM_LABEL")
for _, t in ipairs(TRACKS) do
  local index = find_param(plugins[t.name], label)
  if index == nil then error("no parameter labelled " .. label) end
  assert(ARDOUR.LuaAPI.set_processor_param(plugins[t.name], index, tonumber(os.getenv("PARAM_VALUE"))))
end

-- The change must be clearly audible on every track, so the reloaded session
-- can be told from one that lost it.
local after = play_pass(s, tracks, check_split_capture)
log_levels("level after the change", after)
check_tracks_match(after, "after the change")
for _, t in ipairs(TRACKS) do
  if math.abs(before[t.name] - after[t.name]) < 3 then
    error("the parameter change did not change the sound on " .. t.name)
  end
end

write_levels(os.getenv("LEVELS_FILE"), { before = before, after = after })
s:save_state("", false, false, false, false, false)
close_session()
log("KELPWIRE-DAW-SAVED")
