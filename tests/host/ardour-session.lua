-- Runs Morvane in a headless Ardour session, in two passes of ardour7-lua:
--
--   setup  SESSION_DIR SECONDS TYPE PLUGIN_ID [PARAMETER=VALUE ...]
--     A new 48 kHz session: track "In" with Morvane as its first processor, set to the
--     values given (in the units of Ardour's own controls; "preset=NAME" loads the preset
--     of that name as Ardour inserts the plug-in; "automate:NAME=V@S,V@S..." gives a control
--     automation through the points V at S seconds, played back), and track "Out" fed by In's
--     outputs. SECONDS of silence are recorded on In so that its take's files exist; the
--     caller then puts the input into them. TYPE is LV2 or VST3.
--   render SESSION_DIR SECONDS
--     Loads the saved session (so Morvane comes back from Ardour's saved state), plays In
--     from the start and records Out for SECONDS.
--
-- The audio never passes through Ardour's export: the take recorded on Out is the render.
-- Everything runs on the "None (Dummy)" backend, ten times faster than real time.

local rate = 48000

local function fail (message)
	print ("FAILED: " .. message)
	os.exit (1)
end

local function start_engine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	if not backend then fail ("no dummy backend") end
	backend:set_device_name ("Silence")
	backend:set_driver ("10x Speed")
	backend:set_buffer_size (1024)
	backend:set_sample_rate (rate)
end

local function no_group () return PBD.GroupControlDisposition.NoGroup end

-- Rolls from the start until the transport has passed SECONDS, then stops.
local function roll (session, seconds)
	session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (200000)
	session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local waited = 0
	while session:transport_sample () < seconds * rate do
		ARDOUR.LuaAPI.usleep (10000)
		waited = waited + 1
		if waited > 100 * (60 + 2 * seconds) then fail ("the transport did not reach " .. seconds .. " s") end
	end
	session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	while session:transport_rolling () do ARDOUR.LuaAPI.usleep (10000) end
end

local function arm (track, armed)
	track:rec_enable_control ():set_value (armed and 1 or 0, no_group ())
	local waited = 0
	while (track:rec_enable_control ():get_value () > 0.5) ~= armed do
		ARDOUR.LuaAPI.usleep (10000)
		waited = waited + 1
		if waited > 1000 then fail ("track " .. track:name () .. " did not change its record arming") end
	end
end

-- Records on TRACK alone: an armed track plays what comes in instead of its take.
local function record_on (session, track, others, seconds)
	for _, other in ipairs (others) do arm (other, false) end
	arm (track, true)
	session:maybe_enable_record (false)
	roll (session, seconds)
	session:disable_record (false, false)
	arm (track, false)
end

-- The plug-in's controls by the names Ardour shows: its parameters as an LV2 plug-in's
-- properties or a VST3's parameters, whichever the format offers.
local function controls_of (insert)
	local automatable = insert:to_automatable ()
	local found = {}
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		local desc = control:desc ()
		found[desc.label] = { control = control, lower = desc.lower, upper = desc.upper }
	end
	return found
end

local function setup (dir, seconds, type_name, id, settings)
	local session = create_session (dir, "morvane", rate)
	if not session then fail ("cannot create a session in " .. dir) end

	local mode = ARDOUR.TrackMode.Normal
	local input_track = session:new_audio_track (2, 2, nil, 1, "In", ARDOUR.PresentationInfo.max_order, mode, true):front ()
	local output_track = session:new_audio_track (2, 2, nil, 1, "Out", ARDOUR.PresentationInfo.max_order, mode, true):front ()

	local preset = ""
	for _, setting in ipairs (settings) do
		preset = setting:match ("^preset=(.*)$") or preset
	end
	local plugin_type = type_name == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local insert = ARDOUR.LuaAPI.new_plugin (session, id, plugin_type, preset)
	if insert:isnil () then fail ("Ardour cannot load " .. type_name .. " " .. id .. " with the preset " .. preset) end
	if preset ~= "" then
		local loaded = insert:to_insert ():plugin (0):last_preset ()
		print (string.format ("preset %q loaded: %s", preset, tostring (loaded.valid and loaded.label or "none")))
		if not loaded.valid or loaded.label ~= preset then fail ("Ardour did not load the preset " .. preset) end
	end
	if not input_track:add_processor_by_index (insert, 0, nil, true) then fail ("cannot insert the plug-in") end

	local controls = controls_of (insert)
	for name, control in pairs (controls) do
		print (string.format ("control %q: %g to %g", name, control.lower, control.upper))
	end
	for _, setting in ipairs (settings) do
		local name, value = setting:match ("^(.-)=(.*)$")
		local automated = name and name:match ("^automate:(.*)$")
		if automated then
			-- VALUE@SECONDS,...: the control's automation, played back from the start.
			local control = controls[automated]
			if not control then fail ("Ardour shows no control named " .. tostring (automated)) end
			local list = control.control:alist ()
			for point in value:gmatch ("[^,]+") do
				local v, at = point:match ("^(.-)@(.*)$")
				list:add (Temporal.timepos_t (math.floor (tonumber (at) * rate)), tonumber (v), false, false)
			end
			control.control:set_automation_state (ARDOUR.AutoState.Play)
			print (string.format ("automation %q: %d points", automated, list:size ()))
		elseif name ~= "preset" then
			local control = controls[name]
			if not control then fail ("Ardour shows no control named " .. tostring (name)) end
			control.control:set_value (tonumber (value), no_group ())
		end
	end

	-- Out records what In sends, and only that.
	output_track:input ():disconnect_all (nil)
	for c = 0, 1 do
		local from = input_track:output ():audio (c):name ()
		local to = output_track:input ():audio (c):name ()
		if output_track:input ():connect (output_track:input ():audio (c), from, nil) ~= 0 then
			fail ("cannot connect " .. from .. " to " .. to)
		end
	end

	record_on (session, input_track, { output_track }, seconds)
	session:save_state ("", false, false, false, false, false)
	close_session ()
end

local function render (dir, seconds)
	local session = load_session (dir, "morvane")
	if not session then fail ("cannot load the session in " .. dir) end
	local input_track = session:route_by_name ("In"):to_track ()
	local output_track = session:route_by_name ("Out"):to_track ()

	-- The take starts at the session's start: no fades over the input's first and last
	-- samples.
	for region in input_track:playlist ():region_list ():iter () do
		local audio = region:to_audioregion ()
		audio:set_fade_in_active (false)
		audio:set_fade_out_active (false)
	end
	local insert = input_track:nth_plugin (0)
	if insert:isnil () then fail ("the saved session lost the plug-in") end
	print (string.format ("restored %s, latency %d samples", insert:name (), insert:signal_latency ()))

	record_on (session, output_track, { input_track }, seconds)
	session:save_state ("", false, false, false, false, false)
	close_session ()
end

start_engine ()
local pass, dir, seconds = arg[1], arg[2], tonumber (arg[3])
if pass == "setup" then
	local settings = {}
	for i = 6, #arg do settings[#settings + 1] = arg[i] end
	setup (dir, seconds, arg[4], arg[5], settings)
elseif pass == "render" then
	render (dir, seconds)
else
	fail ("unknown pass " .. tostring (pass))
end
