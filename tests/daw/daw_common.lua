-- Shared by the session scripts: logging, the Dummy engine, the tracks, the
-- imported phrase, finding the plug-in and its parameters, and measuring.
-- Loaded with dofile() by the other scripts.
function log(...)
  local t = {}
  for _, v in ipairs({...}) do t[#t + 1] = tostring(v) end
  io.stderr:write(table.concat(t, " ") .. "\n")
end

RATE = 48000

-- The Dummy backend without a test tone: every track plays the same imported
-- region from disk, so no input is used.
function start_dummy_engine()
  local be = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(be, "no Dummy backend")
  be:set_device_name("Silence")
  be:set_sample_rate(RATE)
  be:set_buffer_size(256)
  assert(AudioEngine:start(false) == 0, "engine did not start")
end

-- The tracks the plug-in is tested on: a mono track (the host asks the
-- plug-in for mono in, stereo out), a mono track with strict I/O (mono in,
-- mono out) and a stereo track, all with two outputs. Each has a capture
-- track of its own that records its output while the transport rolls.
TRACKS = {
  { name = "Mono",   inputs = 1, strict = false },
  { name = "Strict", inputs = 1, strict = true },
  { name = "Stereo", inputs = 2, strict = false },
}

function capture_name(name) return name .. " capture" end

-- The region of the phrase file every track plays: the strummed chord and
-- the first palm-muted chugs (3.2 s to 7.2 s of the file), placed half a
-- second into the session. Levels are measured over the whole region, on the
-- session's timeline, so every track is judged on the same samples.
PHRASE = {
  file = "kelpwire-phrase.wav",
  start = math.floor(3.2 * RATE),
  length = 4 * RATE,
  position = RATE // 2,
}
STRETCH = { from = PHRASE.position, to = PHRASE.position + PHRASE.length }
-- A pass records a little past the region, for the plug-in's latency.
PASS_END = STRETCH.to + RATE // 4

-- Creates the tracks and their capture tracks in a new session.
function create_tracks(s)
  local tracks = {}
  for _, t in ipairs(TRACKS) do
    -- No automatic input connection: Ardour makes it in the background, and
    -- one made after the script's own connections adds to them.
    local track = s:new_audio_track(t.inputs, 2, nil, 1, t.name, ARDOUR.PresentationInfo.max_order,
                                    ARDOUR.TrackMode.Normal, false):front()
    track:set_strict_io(t.strict)
    -- The plug-in's output reaches the outputs as it is: a panner would take
    -- 3 dB off a mono output (on the strict-I/O track), which is the pan
    -- law and not the plug-in.
    track:panner_shell():set_bypassed(true)
    local capture = s:new_audio_track(2, 2, nil, 1, capture_name(t.name),
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front()
    for i = 0, 1 do
      if capture:input():connect(capture:input():audio(i), track:output():audio(i):name(), nil) ~= 0 then
        error("could not connect the capture track of " .. t.name)
      end
    end
    tracks[t.name] = track
  end
  return tracks
end

-- Ardour's Lua session API has no file import, so the phrase is imported the
-- way Ardour itself records it: the file is copied into the session's audio
-- folder and the saved session gets a source for it and, in each track's
-- playlist, a region of it (a stereo track's region reads the mono source on
-- both channels). Runs on a saved, closed session.
function import_phrase(session_dir, session_name, wav)
  local function read_file(path)
    local f = assert(io.open(path, "rb"))
    local data = f:read("a")
    f:close()
    return data
  end
  local function write_file(path, data)
    local f = assert(io.open(path, "wb"))
    assert(f:write(data))
    assert(f:close())
  end

  -- The audio folder is named after the session's folder, not its snapshot.
  local folder = session_dir:match("([^/]+)/*$")
  write_file(session_dir .. "/interchange/" .. folder .. "/audiofiles/" .. PHRASE.file, read_file(wav))

  local path = session_dir .. "/" .. session_name .. ".ardour"
  local xml = read_file(path)
  -- Times are written in superclock ticks, a whole number per sample at 48 kHz.
  local ticks = Temporal.superclock_ticks_per_second() // RATE
  assert(ticks * RATE == Temporal.superclock_ticks_per_second(), "superclock is not a multiple of the rate")
  local function time(samples) return "a" .. string.format("%d", samples * ticks) end

  -- New objects take IDs past the session's counter, which moves past them.
  local counter = tonumber(xml:match('<Session [^>]-id%-counter="(%d+)"'))
  assert(counter, "no ID counter in " .. path)
  local n
  xml, n = xml:gsub('(<Session [^>]-id%-counter=")%d+"', "%1" .. (counter + 1 + #TRACKS) .. '"', 1)
  assert(n == 1)
  local source = counter + 1
  xml, n = xml:gsub("<Sources/>", string.format(
    '<Sources>\n    <Source name="%s" type="audio" flags="" id="%d" natural-position="a0" captured-for="" ' ..
    'channel="0" origin="" gain="1"/>\n  </Sources>', PHRASE.file, source), 1)
  assert(n == 1, "the session already has sources")

  for i, t in ipairs(TRACKS) do
    local channels = ""
    for c = 0, t.inputs - 1 do
      channels = channels .. string.format(' source-%d="%d" master-source-%d="%d"', c, source, c, source)
    end
    local region = string.format(
      '<Region name="phrase %s" muted="0" opaque="1" locked="0" whole-file="0" start="%s" length="%s@%s" ' ..
      'scale-amplitude="1" envelope-active="0" fade-in-active="1" fade-out-active="1" id="%d" type="audio"%s ' ..
      'channels="%d"/>',
      t.name, time(PHRASE.start), time(PHRASE.length), time(PHRASE.position), source + i, channels, t.inputs)
    xml, n = xml:gsub('(<Playlist [^>]-name="' .. t.name .. '"[^>]-)/>',
                      "%1>\n      " .. region:gsub("%%", "%%%%") .. "\n    </Playlist>", 1)
    assert(n == 1, "no empty playlist for " .. t.name)
  end
  write_file(path, xml)
end

-- The tracks and their plug-ins in a loaded session.
function find_tracks(s)
  local tracks = {}
  for _, t in ipairs(TRACKS) do
    local route = s:route_by_name(t.name)
    if route:isnil() then error("track " .. t.name .. " missing") end
    tracks[t.name] = route:to_track()
  end
  return tracks
end

function find_kelpwire(route)
  local i = 0
  while true do
    local proc = route:nth_plugin(i)
    if proc:isnil() then return nil end
    if proc:display_name() == "Kelpwire" then return proc end
    i = i + 1
  end
end

-- The last parameter with the label: the host bypass the framework appends
-- comes after the plug-in's own parameters, one of which is also "Bypass".
function find_param(proc, label)
  local plug = proc:to_insert():plugin(0)
  local found = nil
  for i = 0, plug:parameter_count() - 1 do
    local _, desc = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
    if desc[2].label == label then found = i end
  end
  return found
end

-- Polls `condition` every 10 ms until it holds; fails naming `what` after
-- `seconds` (a bound for a hung engine, not a timing assumption).
function wait_until(what, seconds, condition)
  local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1e6
  while not condition() do
    if ARDOUR.LuaAPI.monotonic_time() > deadline then error("timed out waiting for " .. what) end
    ARDOUR.LuaAPI.usleep(10000)
  end
end

-- Waits until the engine has run `cycles` more process cycles.
function wait_for_cycles(cycles)
  if not ARDOUR.LuaAPI.wait_for_process_callback(cycles, 10000) then error("the engine stopped processing") end
end

-- Where a capture's recording of the stretch lies: the regions of its
-- playlist cut at every region edge inside the stretch, each piece taken
-- from the region heard there (the one on the top layer, as the playlist
-- plays opaque regions). A pass is normally recorded as one region, but
-- Ardour may hand it over as more (see play_pass), and an edit may cut it.
-- Returns the regions ({ region, from, to, layer }, timeline samples), the
-- pieces of the stretch they cover ({ region, from, to }, neighbouring
-- pieces of one region joined) and the gaps no region covers ({ from, to }).
local function stretch_coverage(playlist)
  local regions, cuts = {}, { STRETCH.from, STRETCH.to }
  for region in playlist:region_list():iter() do
    local from = region:position():samples()
    local r = { region = region, from = from, to = from + region:length():samples(), layer = region:layer() }
    regions[#regions + 1] = r
    for _, edge in ipairs({ r.from, r.to }) do
      if edge > STRETCH.from and edge < STRETCH.to then cuts[#cuts + 1] = edge end
    end
  end
  table.sort(regions, function(a, b) return a.from < b.from or (a.from == b.from and a.to < b.to) end)
  table.sort(cuts)
  local pieces, gaps = {}, {}
  for i = 1, #cuts - 1 do
    local from, to = cuts[i], cuts[i + 1]
    if to > from then
      local top = nil
      for _, r in ipairs(regions) do
        if r.from <= from and r.to >= to and (top == nil or r.layer > top.layer) then top = r end
      end
      local list = top and pieces or gaps
      local last = list[#list]
      if last and last.to == from and last.region == (top and top.region) then
        last.to = to
      else
        list[#list + 1] = { region = top and top.region, from = from, to = to }
      end
    end
  end
  return regions, pieces, gaps
end

local function describe_spans(spans)
  local t = {}
  for _, span in ipairs(spans) do t[#t + 1] = string.format("%d to %d", span.from, span.to) end
  return table.concat(t, ", ")
end

-- RMS level in dBFS of a capture track's recording on the left channel over
-- the stretch (timeline samples), read from whichever regions hold it; -200
-- for silence. A recording in more than one region is logged; a stretch
-- that is not wholly recorded fails, saying how much is missing and where.
local shm = ARDOUR.DSP.DspShm(8192)
local function stretch_level(capture)
  local regions, pieces, gaps = stretch_coverage(capture:playlist())
  if #regions ~= 1 then
    log(string.format("%s: the recording is in %d regions (timeline samples): %s", capture:name(), #regions,
                      describe_spans(regions)))
  end
  if #gaps > 0 then
    local missing = 0
    for _, gap in ipairs(gaps) do missing = missing + gap.to - gap.from end
    error(string.format("%s: %d samples (%.1f ms) of the stretch %d to %d are not recorded: %s",
                        capture:name(), missing, missing * 1000 / RATE, STRETCH.from, STRETCH.to,
                        describe_spans(gaps)))
  end
  local sum = 0.0
  for _, piece in ipairs(pieces) do
    -- A region reads from its own start: positions are relative to where it
    -- lies on the timeline.
    local readable = piece.region:to_audioregion():to_readable()
    local pos, remaining = piece.from - piece.region:position():samples(), piece.to - piece.from
    while remaining > 0 do
      local want = math.min(remaining, 8192)
      local got = readable:read(shm:to_float(0), pos, want, 0)
      if got ~= want then error(capture:name() .. ": short read of its recording") end
      local d = shm:to_float(0):array()
      for i = 1, got do sum = sum + d[i] * d[i] end
      pos, remaining = pos + got, remaining - got
    end
  end
  if sum <= 0 then return -200 end
  return 10 * math.log(sum / (STRETCH.to - STRETCH.from), 10)
end

-- The measurement's own check, on a pass's recordings before they are
-- removed: the Mono capture's recording is cut in two inside the stretch,
-- off the engine's block boundaries, with Ardour's own region split, and
-- must measure as it did in one piece; without its second piece the
-- measurement must fail, naming the samples missing.
function check_split_capture(captures, levels)
  local name = TRACKS[1].name
  local capture = captures[name]
  local playlist = capture:playlist()
  local cut = STRETCH.from + math.floor((STRETCH.to - STRETCH.from) * 0.377)
  local whole = nil
  for region in playlist:region_list():iter() do
    local from = region:position():samples()
    if from < cut and from + region:length():samples() > cut then whole = region end
  end
  if whole == nil then error(capture:name() .. ": no region to cut at " .. cut) end
  local count = playlist:region_list():size()
  playlist:split_region(whole, Temporal.timepos_t(cut))
  if playlist:region_list():size() ~= count + 1 then error(capture:name() .. ": the region was not cut") end
  local level = stretch_level(capture)
  if not (math.abs(level - levels[name]) <= 1e-4) then
    error(string.format("%s measures %.6f dBFS cut in two, %.6f dBFS whole", capture:name(), level, levels[name]))
  end
  local second = nil
  for region in playlist:region_list():iter() do
    if region:position():samples() == cut then second = region end
  end
  if second == nil then error(capture:name() .. ": no region starts at the cut") end
  local missing = math.min(second:position():samples() + second:length():samples(), STRETCH.to) - cut
  playlist:remove_region(second)
  local ok, err = pcall(stretch_level, capture)
  if ok or not tostring(err):find(string.format(" %d samples ", missing), 1, true) then
    error(capture:name() .. ": a recording without its second piece measured (" .. tostring(err) .. ")")
  end
  log(string.format("%s: cut in two at %d it measures %.6f dBFS as whole; without the second piece: %s",
                    capture:name(), cut, level, tostring(err):match("[^:]*: (.*)$")))
end

-- Plays the session from the start with every capture track recording, then
-- returns each track's level over the stretch, keyed by track name, and
-- removes the recordings; `check`, when given, is called with the capture
-- tracks and the levels before that. The levels depend only on the samples,
-- not on how promptly a loaded machine runs the engine. Every step waits
-- until the engine has taken the one before; the capture tracks are armed
-- once and stay armed, as Ardour records nothing (or aborts) when a track's
-- arming is still on its way to the audio thread as the transport starts.
-- The recording is ended while the transport rolls (a punch-out) and the
-- transport is stopped only once the engine has closed the takes: when a
-- stop ends a recording, the engine's processing threads and Ardour's disk
-- thread (the butler) both close each take, with no lock between them, and
-- on a loaded machine both can get in before either has marked it closed.
-- Ardour then hands the take back twice: its region, and after it a second,
-- empty one at the same place. A punched-out take is closed by the engine
-- alone, before the stop.
function play_pass(s, tracks, check)
  local captures = {}
  local arming = false
  for _, t in ipairs(TRACKS) do
    tracks[t.name]:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
    local capture = s:route_by_name(capture_name(t.name)):to_track()
    if capture:rec_enable_control():get_value() < 1 then
      capture:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
      arming = true
    end
    captures[t.name] = capture
  end
  if arming then
    wait_until("the capture tracks to arm", 60, function()
      for _, capture in pairs(captures) do
        if capture:rec_enable_control():get_value() < 1 then return false end
      end
      return true
    end)
    wait_for_cycles(8)
  end
  s:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the locate to the start", 60, function() return s:transport_stopped() and s:transport_sample() == 0 end)
  s:maybe_enable_record(false)
  wait_until("recording to be enabled", 60, function() return s:record_status() == ARDOUR.Session.RecordState.Enabled end)
  wait_for_cycles(4)
  local xruns = s:get_xrun_count()
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the recording to start", 60, function() return s:actively_recording() end)
  wait_until("the transport to pass the region", 120, function() return s:transport_sample() >= PASS_END end)
  s:disable_record(false, false)
  wait_until("recording to be disabled", 60, function()
    return s:record_status() == ARDOUR.Session.RecordState.Disabled and not s:actively_recording()
  end)
  -- A take ends once the samples recorded at the punch-out have come
  -- through the capture track's input latency.
  local latency = 0
  for _, capture in pairs(captures) do latency = math.max(latency, capture:input():latency()) end
  wait_for_cycles(4 + math.ceil(latency / s:get_block_size()))
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the recordings", 60, function()
    if not s:transport_stopped() then return false end
    for _, capture in pairs(captures) do
      if capture:playlist():region_list():size() == 0 then return false end
    end
    return true
  end)
  -- Ardour records on through an xrun (it stops only with its
  -- stop-recording-on-xrun option, off here); the count is logged beside
  -- the levels so a troubled pass can be told.
  if s:get_xrun_count() > xruns then log(s:get_xrun_count() - xruns, "xrun(s) while recording") end

  local levels = {}
  for _, t in ipairs(TRACKS) do levels[t.name] = stretch_level(captures[t.name]) end
  if check then check(captures, levels) end
  for _, capture in pairs(captures) do
    local playlist = capture:playlist()
    for region in playlist:region_list():iter() do playlist:remove_region(region) end
  end
  return levels
end

function log_levels(what, levels)
  for _, t in ipairs(TRACKS) do log(t.name, what, string.format("%.3f dBFS", levels[t.name])) end
end

-- Plays passes until every track sounds in it and sounds as in the pass
-- before (within 0.05 dB): the plug-in builds its amplifier and loads its
-- cabinet responses in the background after it starts, and what comes out
-- before that differs. Fails naming the silent tracks, or the tracks that
-- never settle.
function play_until_ready(s, tracks)
  local previous = nil
  for pass = 1, 12 do
    local levels = play_pass(s, tracks)
    log_levels("pass " .. pass, levels)
    local silent, moving = {}, {}
    for _, t in ipairs(TRACKS) do
      if not (levels[t.name] > -80) then silent[#silent + 1] = t.name end
      if previous == nil or not (math.abs(levels[t.name] - previous[t.name]) <= 0.05) then
        moving[#moving + 1] = t.name
      end
    end
    if #silent == 0 and #moving == 0 then return levels end
    previous = levels
    if pass == 12 then
      if #silent > 0 then
        error("no audio came out of the track(s) " .. table.concat(silent, ", ") .. " through Kelpwire")
      end
      error("the level of " .. table.concat(moving, ", ") .. " still changes from pass to pass")
    end
  end
end

-- Every track is fed the same samples, so every track must sound the same on
-- the left: the plug-in processes a mono input as it does a stereo one.
function check_tracks_match(levels, what)
  local reference = TRACKS[1].name
  for _, t in ipairs(TRACKS) do
    if not (math.abs(levels[t.name] - levels[reference]) <= 0.5) then
      error(string.format("%s: the %s track (%.2f dBFS) does not match the %s track (%.2f dBFS)", what,
                          t.name, levels[t.name], reference, levels[reference]))
    end
  end
end

-- Levels handed from the script that saves the session to the one that
-- reloads it.
function write_levels(path, sets)
  local f = assert(io.open(path, "w"))
  for set, levels in pairs(sets) do
    for name, level in pairs(levels) do f:write(string.format("%s %s %.6f\n", set, name, level)) end
  end
  assert(f:close())
end

function read_levels(path)
  local sets = {}
  for line in io.lines(path) do
    local set, name, level = line:match("^(%S+) (%S+) (%S+)$")
    sets[set] = sets[set] or {}
    sets[set][name] = tonumber(level)
  end
  return sets
end
