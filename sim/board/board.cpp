/*
 * Wires the simulated board together once per process: device models get their starting conditions
 * and join the I2C bus, then the sound path is connected.
 */
#include "sim/board/board.h"

#include "sim/board/audio.h"
#include "sim/board/charger.h"
#include "sim/board/led_matrix.h"
#include "sim/board/light_sensor.h"
#include "sim/board/oled.h"
#include "sim/chip/i2c.h"
#include "sim/chip/sai.h"

namespace sim::board {

void board_start(const std::string& wav_path) {
    static bool started = false;
    // Later calls do nothing, even with another path.
    if(started) return;
    started = true;
    board_charger().set_scenario({5000, 3900, 500, 25, true});
    sim::chip::i2c_attach(kChargerAddress, &board_charger());
    board_light_sensor().set_scenario({300, 0.3});
    sim::chip::i2c_attach(kLightSensorAddress, &board_light_sensor());
    board_oled().attach();
    board_oled().set_frame_sync_running(true);
    board_led_matrix().attach();
    sim::chip::scan_timeline_start();
    // With an empty path no file is opened: the amplifier still counts samples, but the sink
    // discards them.
    if(!wav_path.empty()) board_audio_sink().open(wav_path);
    board_amplifier().connect_sai();
    sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Real);
}

}  // namespace sim::board
