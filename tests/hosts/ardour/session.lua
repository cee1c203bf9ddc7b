-- One headless Ardour run for the real-host tests (ardour7-lua, Dummy backend).
-- Everything comes from the environment so that one small script covers every
-- case, and each case is a fresh process (Ardour's export teardown is not always
-- clean, and a crash must not take other cases with it):
--
--   TESK_SESSION_DIR, TESK_SESSION_NAME   where the session lives
--   TESK_OPEN        "create" (new session) or "load" (reopen a saved one)
--   TESK_BPM         tempo of a new session
--   TESK_TEMPO_MAP   more of a new session's tempo map, separated by spaces:
--                    meter:SAMPLE:BEATS:UNIT (a meter from that sample, which must
--                    be a bar line) and tempo:SAMPLE:BPM:NOTE (a tempo in NOTE notes)
--   TESK_PLUGIN      "none", or the plug-ins to insert, in order, separated by
--                    commas: TYPE:ID (LV2:uri, VST3:name); the first is the one
--                    TESK_SET and the steps below act on
--   TESK_SET         "NAME=VALUE": set the plug-in control of that name (host units);
--                    several separated by ";"
--   TESK_AUTOMATE    "NAME=STATE": the automation state (Off, Play, Write, Touch) of
--                    the plug-in control of that name; several separated by ";"
--   TESK_PRESET      a new session's plug-ins start from their preset of that name,
--                    as Ardour's preset menu lists it (a user's LV2 preset; loading
--                    a .vstpreset of Tesk's VST3 hangs this Ardour in its
--                    restartComponent, which the plug-in's controller calls)
--   TESK_STEPS       exports, real-time rolls and Ardour's bypass, in order (below)
--   TESK_EXPORT_DIR  where exports go
--   TESK_SAVE        "1" saves the session before closing
--
-- It prints "control NAME=VALUE" for every control of the plug-in it finds, so a
-- reopened session shows what was restored, and "automation NAME=STATE:EVENTS" for
-- every control with an automation lane of events.

local function env (name, default)
    local v = os.getenv (name)
    if v == nil or v == "" then return default end
    return v
end

local rate = 48000
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
-- The Dummy backend's generator feeds its capture ports a steady +0.5.
backend:set_device_name ("DC -6dBFS (+.5)")
backend:set_sample_rate (rate)
backend:set_buffer_size (512)

local dir, name = env ("TESK_SESSION_DIR"), env ("TESK_SESSION_NAME", "tesk")
local session
if env ("TESK_OPEN", "create") == "load" then
    session = load_session (dir, name)
else
    session = create_session (dir, name, rate)
end
assert (session, "no session")

local track
if env ("TESK_OPEN", "create") == "create" then
    local tm = Temporal.TempoMap.fetch_writable ()
    local bpm = tonumber (env ("TESK_BPM", "120"))
    tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    for item in env ("TESK_TEMPO_MAP", ""):gmatch ("%S+") do
        local kind, at, a, b = item:match ("^(%a+):(%d+):([%d.]+):(%d+)$")
        assert (kind, "bad tempo map item " .. item)
        if kind == "meter" then
            tm:set_meter (Temporal.Meter (tonumber (a), tonumber (b)), Temporal.timepos_t (tonumber (at)))
        elseif kind == "tempo" then
            tm:set_tempo (Temporal.Tempo (tonumber (a), tonumber (a), tonumber (b)), Temporal.timepos_t (tonumber (at)))
        else
            error ("bad tempo map item " .. item)
        end
    end
    Temporal.TempoMap.update (tm)

    local tracks = Session:new_audio_track (2, 2, nil, 1, "In", ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true)
    track = tracks:front ()
    -- Without a recording, the Dummy backend's signal reaches the track's plug-ins
    -- only while the track monitors its input.
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

    local plugins = env ("TESK_PLUGIN", "none")
    local position = 0
    for plugin in plugins:gmatch ("[^,]+") do
        if plugin ~= "none" then
            local kind, id = plugin:match ("^(%w+):(.+)$")
            local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
            local proc = ARDOUR.LuaAPI.new_plugin (Session, id, types[kind], env ("TESK_PRESET", ""))
            assert (not proc:isnil (), "Ardour cannot find " .. plugin)
            assert (track:add_processor_by_index (proc, position, nil, true) == 0, "cannot insert " .. plugin)
            position = position + 1
            print ("inserted " .. proc:display_name ())
        end
    end
else
    for r in Session:get_tracks ():iter () do track = r end
end
assert (track, "no track")

local proc = track:nth_plugin (0)
local insert = (not proc:isnil ()) and proc:to_insert () or nil

-- Every control the plug-in shows Ardour: its control ports and (for an LV2 like
-- Tesk's) the parameters it publishes as properties. Ardour's Lua has no URID
-- map, so property controls are found by trying the URIDs Ardour has handed out.
local function controls ()
    local found = {}
    if insert == nil then return found end
    local automatable = proc:to_automatable ()
    local function try (kind, id)
        local control = automatable:automation_control (Evoral.Parameter (kind, 0, id), false)
        if not control:isnil () then found[#found + 1] = control end
    end
    for i = 0, insert:plugin (0):parameter_count () - 1 do
        try (ARDOUR.AutomationType.PluginAutomation, i)
    end
    -- PluginPropertyAutomation (8, right after PluginAutomation) has no Lua name.
    for urid = 1, 4000 do
        try (ARDOUR.AutomationType.PluginAutomation + 1, urid)
    end
    return found
end

-- TESK_SET may name several controls, separated by ";".
for set in env ("TESK_SET", ""):gmatch ("[^;]+") do
    if insert == nil then break end
    local wanted, value = set:match ("^(.-)=(.+)$")
    local done = false
    for _, control in ipairs (controls ()) do
        if control:name () == wanted then
            control:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
            done = true
        end
    end
    assert (done, "no control named " .. wanted)
end

-- TESK_AUTOMATE, like TESK_SET: "NAME=STATE", several separated by ";".
for set in env ("TESK_AUTOMATE", ""):gmatch ("[^;]+") do
    if insert == nil then break end
    local wanted, state = set:match ("^(.-)=(%a+)$")
    local states = { Off = ARDOUR.AutoState.Off, Play = ARDOUR.AutoState.Play,
                     Write = ARDOUR.AutoState.Write, Touch = ARDOUR.AutoState.Touch }
    assert (states[state], "no automation state " .. tostring (state))
    local done = false
    for _, control in ipairs (controls ()) do
        if control:name () == wanted then
            control:set_automation_state (states[state])
            done = true
        end
    end
    assert (done, "no control named " .. wanted)
end

-- Give the engine a moment so that settings reach the plug-in before anything rolls.
ARDOUR.LuaAPI.usleep (300000)

-- TESK_STEPS: what to do, in order, separated by spaces:
--   export:NAME:START:LENGTH   export the master from sample START (Ardour locates
--                              there and rolls), LENGTH samples, as NAME.wav
--   roll:START:SECONDS         roll the transport in real time from START
--   deactivate, activate       Ardour's own bypass of the plug-in
--   preset:LABEL               load the plug-in's preset of that label through
--                              Ardour's own preset menu ("_" for a space)
for step in env ("TESK_STEPS", ""):gmatch ("%S+") do
    local fields = {}
    for field in step:gmatch ("[^:]+") do fields[#fields + 1] = field end
    if fields[1] == "export" then
        local start = tonumber (fields[3])
        local export = Session:simple_export ()
        export:set_name (fields[2])
        export:set_folder (env ("TESK_EXPORT_DIR"))
        export:set_range (start, start + tonumber (fields[4]))
        -- A 32-bit float WAV at the session's rate, no dither, no normalising.
        assert (export:set_preset ("3b8e0c47-91a2-4f5d-8e36-7c1f2a9d4b65"), "export preset missing")
        assert (export:run_export (), "export failed")
        print ("exported " .. fields[2])
    elseif fields[1] == "roll" then
        Session:request_locate (tonumber (fields[2]), false, ARDOUR.LocateTransportDisposition.MustStop,
                                ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (500000)
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (math.floor (tonumber (fields[3]) * 1000000))
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (500000)
        print ("rolled")
    elseif fields[1] == "deactivate" then
        proc:deactivate ()
        ARDOUR.LuaAPI.usleep (300000)
    elseif fields[1] == "activate" then
        proc:activate ()
        ARDOUR.LuaAPI.usleep (300000)
    elseif fields[1] == "preset" then
        local label = fields[2]:gsub ("_", " ")
        local plugin = insert:plugin (0)
        local preset = plugin:preset_by_label (label)
        assert (preset, "no preset " .. label)
        assert (plugin:load_preset (preset), "cannot load the preset " .. label)
        ARDOUR.LuaAPI.usleep (300000)
        print ("preset " .. label)
    else
        error ("unknown step " .. step)
    end
end

for _, control in ipairs (controls ()) do
    print (string.format ("control %s=%.6f", control:name (), control:get_value ()))
    local list = control:alist ()
    if not list:isnil () and list:size () > 0 then
        print (string.format ("automation %s=%d:%d", control:name (), control:automation_state (), list:size ()))
    end
end

if env ("TESK_SAVE", "0") == "1" then
    Session:save_state ("", false, false, false, false, false)
    print ("saved")
end

close_session ()
quit ()
