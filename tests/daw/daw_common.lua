-- Shared by the session scripts: logging, the Dummy engine, the tracks, finding
-- the plug-in and its parameters, and measuring. Loaded with dofile() by the
-- other scripts.
function log(...)
  local t = {}
  for _, v in ipairs({...}) do t[#t + 1] = tostring(v) end
  io.stderr:write(table.concat(t, " ") .. "\n")
end

function start_dummy_engine()
  local be = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(be, "no Dummy backend")
  be:set_device_name("Sine Wave")
  be:set_sample_rate(48000)
  be:set_buffer_size(256)
  assert(AudioEngine:start(false) == 0, "engine did not start")
end

-- The tracks the plug-in is tested on, all fed from the Dummy backend's first
-- input: a mono track (the host asks the plug-in for mono in, stereo out), a
-- mono track with strict I/O (mono in, mono out) and a stereo track.
TRACKS = {
  { name = "Mono",   inputs = 1, strict = false },
  { name = "Strict", inputs = 1, strict = true },
  { name = "Stereo", inputs = 2, strict = false },
}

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

-- Rolls the transport with the tracks monitoring their input (the Dummy
-- backend's sine) and returns each track's output peak in dBFS (left channel),
-- keyed by track name.
function measure_outputs(session, tracks)
  for _, track in pairs(tracks) do
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  end
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  -- Let the sound settle, then hold the highest peak of the sound from now on
  -- (the plain meter falls back slowly from louder sound before).
  ARDOUR.LuaAPI.usleep(1000000)
  for _, track in pairs(tracks) do track:peak_meter():reset_max() end
  ARDOUR.LuaAPI.usleep(1000000)
  local peaks = {}
  for name, track in pairs(tracks) do
    peaks[name] = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterMaxPeak)
  end
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
  return peaks
end

-- Measures until every track has audio (above -80 dBFS) and two measurements
-- in a row agree: the cabinet responses finish loading in the background
-- after the plug-in starts, the Dummy backend's test tone changes frequency
-- from process to process (a low one comes out of the amplifier and cabinet
-- far quieter), and a loaded machine makes the real-time engine miss cycles.
-- With `match`, settled also means the mono track sounds like the stereo one
-- (below). Fails naming the silent tracks, or when the tracks never match.
function measure_settled(session, tracks, match)
  local previous = nil
  for attempt = 1, 6 do
    local peaks = measure_outputs(session, tracks)
    log_peaks("attempt " .. attempt, peaks)
    local silent, settled = {}, previous ~= nil
    for _, t in ipairs(TRACKS) do
      if not (peaks[t.name] > -80) then silent[#silent + 1] = t.name end
      if previous ~= nil and not (math.abs(peaks[t.name] - previous[t.name]) < 0.2) then settled = false end
    end
    if match and not mono_matches_stereo(peaks) then settled = false end
    if #silent == 0 and settled then return peaks end
    if attempt == 6 then
      if #silent > 0 then
        error("no audio came out of the track(s) " .. table.concat(silent, ", ") .. " through Kelpwire")
      end
      if match and not mono_matches_stereo(peaks) then
        error(string.format("the mono track (%.2f dBFS) does not match the stereo track (%.2f dBFS)",
                            peaks["Mono"], peaks["Stereo"]))
      end
      return peaks
    end
    previous = peaks
  end
end

function log_peaks(what, peaks)
  for _, t in ipairs(TRACKS) do log(t.name, what, string.format("%.2f dBFS", peaks[t.name])) end
end

-- A mono track and a stereo track fed the same signal must sound the same on
-- the left: the plug-in processes the mono input as it does the stereo one.
function mono_matches_stereo(peaks)
  return math.abs(peaks["Mono"] - peaks["Stereo"]) <= 0.5
end
