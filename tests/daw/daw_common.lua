-- Shared by the session scripts: logging, the Dummy engine, finding the plug-in
-- and its parameters. Loaded with dofile() by the other scripts.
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

-- Rolls the transport with the track monitoring its input (the Dummy
-- backend's sine) and returns the track's output peak in dBFS.
function measure_output(session, track)
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  -- Let the sound settle, then hold the highest peak of the sound from now on
  -- (the plain meter falls back slowly from louder sound before).
  ARDOUR.LuaAPI.usleep(1000000)
  track:peak_meter():reset_max()
  ARDOUR.LuaAPI.usleep(1000000)
  local peak = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterMaxPeak)
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
  return peak
end

