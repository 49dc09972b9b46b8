# The rows of every table, in table order. A row is
#   entry|name|appid|stack|target
# and joins the generated table when the build defines `target` (the module
# that carries `entry`). The storage service joins with the board's card glue
# (`storage_card_k47`), which gives it the simulated SD card. The diagnostic applications'
# modules are `diag_<appid>`, since several application ids name test programs too.
set(ORVANTA_SERVICE_ROWS
  "cli_intercom_srv|CliIntercomSrv|cli_intercom|2048|cli_intercom"
  "storage_srv|StorageSrv|storage|8192|storage_card_k47"
  "usb_srv|USBSrv|usb_srv|4096|usb_network"
  "intercom_srv|IntercomSrv|intercom|2048|intercom"
  "power_srv_app|PowerSrv|power_srv|2048|power"
  "supervisor_start|Supervisor|supervisor|4096|supervisor"
  "input_srv|InputSrv|input|1024|input"
  "back_display_srv|BackDisplaySrv|back_display|4096|back_display"
  "front_display_srv|FrontDisplaySrv|front_display|4096|front_display"
  "light_sensor_srv|LightSensorSrv|light_sensor|1024|light_sensor"
  "audio_srv|AudioSrv|audio|2048|audio"
  "wifi_srv|WifiSrv|wifi|4096|wifi"
  "loader_srv|LoaderSrv|loader|2048|loader"
  "status_lights_srv|StatusLightsSrv|status_lights|1024|status_lights"
  "ble_srv|BleSrv|ble|2048|ble"
  "sntp_srv|SntpSrv|sntp|1024|sntp"
  "mqtt_client_start|MqttClientSrv|mqtt_client|8192|mqtt_client"
  "web_srv_start|WebSrv|web_server|8192|web_server"
  "gui_srv|Gui|gui|8192|gui"
  "lottie_srv|LottieSrv|lottie|32768|lottie"
  "status_bar_srv|StatusBarSrv|status_bar|2048|status_bar"
  "desktop_srv|DesktopSrv|desktop|8192|desktop")

set(ORVANTA_SYSTEM_APP_ROWS
  "message_app|Message|message|2048|message"
  "soft_off_app|Software Power Off|soft_off|2048|soft_off"
  "apps_menu_app|AppsMenu|apps_menu|2048|apps_menu"
  "settings_app|Settings|settings|4096|settings")

set(ORVANTA_APP_ROWS
  "zolt_app|Zolt|zolt|4096|zolt"
  "custom_app|Custom|custom|4096|custom"
  "canvas_app|Canvas|canvas|2048|canvas")

set(ORVANTA_DEBUG_APP_ROWS
  "about_app|About|about|2048|diag_about"
  "clock_app|Clock|clock|2048|diag_clock"
  "power_test_app|Power|power_test|2048|diag_power_test"
  "animation_player_app|AnimationPlayer|animation_player|2048|diag_animation_player"
  "lottie_player_app|Lottie Player|lottie_player|4096|diag_lottie_player"
  "sound_app|Sound|sound|2048|diag_sound"
  "input_test_app|Input Test|input_test|2048|diag_input_test"
  "gui_test_app|Gui Test|gui_test|4096|diag_gui_test"
  "light_sensor_test_app|LightSensorTest|light_sensor_test|2048|diag_light_sensor_test"
  "front_display_test_app|FrontDisplayTest|front_display_test|2048|diag_front_display_test"
  "back_display_test|BackDisplayTest|back_display_test|4096|diag_back_display_test"
  "storage_benchmark|StorageBenchmark|storage_benchmark|4096|diag_storage_benchmark"
  "ble_per_test_app|Ble PER Test|ble_per_test|2048|diag_ble_per_test"
  "wifi_per_test_app|WiFi PER Test|wifi_per_test|2048|diag_wifi_per_test"
  "wifi_adaptive_test_app|WiFi Adaptive Test|wifi_adaptive_test|2048|diag_wifi_adaptive_test"
  "dummy_app|Dummy|dummy|2048|diag_dummy")

# entry|target
set(ORVANTA_ON_START_ROWS
  "cli_on_system_start|cli"
  "network_on_system_start|network"
  "cli_socket_on_system_start|cli_socket")

# entry|name|stack|target: the built-in commands. Their modules do not exist yet.
set(ORVANTA_CLI_COMMAND_ROWS
  "storage_command|storage|2048|storage_cli"
  "crypto_backup_client_command|crypto_backup|4096|crypto_backup_cli"
  "cli_command_log|log|2048|cli_commands"
  "cli_command_top|top|2048|cli_commands"
  "input_cli_command|input|2048|input_cli"
  "cli_command_echo|echo|2048|cli_commands"
  "cli_command_free_blocks|free_blocks|2048|cli_commands"
  "cli_command_uptime|uptime|2048|cli_commands"
  "update_cli_command|update|2048|update_cli"
  "cli_command_free|free|2048|cli_commands"
  "loader_cli_command|loader|2048|loader_cli"
  "power_cli_command|power|2048|power_cli")
