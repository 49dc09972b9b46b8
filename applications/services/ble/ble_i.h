// The BLE service's insides: the channel-5 frame, the GATT service table and
// the objects the service thread keeps (tests reach them through the record).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/pubsub.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleIntercomFrameTypeRequest = 0,
    BleIntercomFrameTypeResponse = 1,
    BleIntercomFrameTypeNotification = 2,
} BleIntercomFrameType;

typedef enum : uint8_t {
    BleCommandEnable = 0,
    BleCommandDisable = 1,
    BleCommandGetStatus = 2,
    BleCommandServiceInit = 3,
    BleCommandServiceRead = 4,
    BleCommandServiceWrite = 5,
    BleCommandServiceNotify = 6,
    BleCommandServiceProcessFrame = 7, /**< host only: a received frame waits in the service's buffer */
} BleCommand;

typedef enum : uint8_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexUart = 2,
    BleServiceIndexSilabsUart = 3,
    BleServiceIndexCount = 4,
} BleServiceIndex;

typedef struct {
    uint8_t frame_type;    /**< BleIntercomFrameType */
    uint8_t command;       /**< BleCommand */
    uint8_t service_index; /**< BleServiceIndex */
    uint8_t reserved;
    uint32_t data_size;    /**< data bytes after the header */
} BleIntercomHeader;
static_assert(sizeof(BleIntercomHeader) == 8, "channel-5 header");

#define BLE_HEADER_SIZE 8u
/** A frame from the co-processor holds fewer bytes than this. */
#define BLE_MAILBOX_SIZE 512u
#define BLE_RX_FRAME_MAX 503u
/** A frame for one service, header included. */
#define BLE_SERVICE_FRAME_SIZE 70u
#define BLE_MESSAGE_QUEUE_SIZE 4u
#define BLE_LOCK_TIMEOUT_MS 100u
/** Between GetStatus's answer and Enable. */
#define BLE_ENABLE_DELAY_MS 100u

#define BLE_EVENT_FRAME (1u << 0)   /**< the mailbox holds a frame */
#define BLE_EVENT_REQUEST (1u << 1) /**< an API request waits in `current_message` */
#define BLE_EVENT_SYNCED (1u << 2)  /**< the link had a handshake: the co-processor may have restarted */

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct BleServiceObject BleServiceObject;

typedef struct {
    uint16_t intercom_index;    /**< the characteristic's number */
    uint8_t initial_data_size;  /**< 0: sized by the first value */
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef struct {
    uint8_t index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    bool (*init)(BleServiceObject* service);
} BleServiceDescriptor;

typedef struct {
    uint16_t handle;
    bool modified;
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t* data;
    const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

typedef struct {
    uint8_t last_event;     /**< PowerEventType, stored by the power thread, read by "BatTest" */
    VexaThread* thread;     /**< "BatTest" */
    void* power;            /**< Power* */
    VexaPubSubSubscription* subscription;
    uint32_t notified;      /**< pairs of notifications sent */
} BleBatteryContext;

struct BleServiceObject {
    BleServiceState state;
    const BleServiceDescriptor* desc;
    BleCharacteristicObject* chars;
    VexaMessageQueue* message_queue;
    VexaMutex* service_lock;
    Intercom* intercom;
    VexaSemaphore* frame_lock; /**< guards frame_buf */
    size_t frame_size;
    uint8_t frame_buf[BLE_SERVICE_FRAME_SIZE];
    size_t frame_length;
    uint8_t output[BLE_SERVICE_FRAME_SIZE];
    size_t output_length;
    void* data_context;
};

typedef struct {
    uint8_t type; /**< BleCommand */
    uint16_t service_index;
} BleServiceCommand;

typedef struct {
    bool pending;              /**< sent or to be sent, no answer yet */
    bool sent;
    bool result;
    BleIntercomHeader header;
} BleMessage;

struct Ble {
    BleServiceState state;
    VexaMessageQueue* message_queue;
    VexaSemaphore* mailbox_lock;
    uint8_t mailbox[BLE_MAILBOX_SIZE];
    size_t mailbox_size;
    VexaEventLoop* event_loop;
    Intercom* intercom;
    BleServiceObject services[BleServiceIndexCount];
    BleMessage current_message; /**< under a critical section */
    VexaMutex* request_lock;    /**< one API request at a time */
    VexaEventFlag* reply;       /**< set when `current_message` is done */
    bool enabled;
    uint32_t describes;         /**< how often the four services were queued for ServiceInit */
    bool resume_enable;         /**< it was enabled when the co-processor restarted: enable again */
    VexaEventLoopTimer* resume_timer; /**< the Enable after the services are described again */
    VexaPubSubSubscription* intercom_subscription;
};

extern const BleServiceDescriptor ble_service_config[BleServiceIndexCount];

/* Frame reading, free of the service's state (the fuzz target drives these). */

/** The header of a received frame; false when `size` is shorter than a header or the
 *  header claims more data than the frame holds. */
bool ble_frame_header(const uint8_t* frame, size_t size, BleIntercomHeader* header);
/** The co-processor's state in a GetStatus response; false when it has none. */
bool ble_frame_status(const uint8_t* frame, size_t size, BleServiceState* state);
/** Checks a ServiceInit request's data (n, then n records) against `size`: the count of
 *  characteristics, or -1. */
int ble_frame_service_init_count(const uint8_t* data, size_t size);

/** Builds the ServiceInit request of `service` into its `output`; false when it does not fit. */
bool ble_service_build_init(BleServiceObject* service);
/** Builds one ServiceNotify notification of a characteristic into `out` (at least
 *  BLE_SERVICE_FRAME_SIZE bytes); its length. */
size_t ble_service_build_notify(const BleServiceObject* service, uint8_t characteristic, uint8_t* out);
/** Stores a characteristic's value (sizes its storage at the first value when its initial size is 0). */
void ble_characteristic_set_data(BleCharacteristicObject* characteristic, const void* data, uint8_t size);

/** Takes the three device-information values from the device's properties (key, value). */
void ble_device_info_property(const char* key, const char* value, bool last, void* context);

/** The Battery Status value (3 bytes) for a battery charging or not. */
void ble_battery_status_value(bool charging, uint8_t out[3]);

/** The service objects' own set-up and the receive callback (ble.cpp). */
void ble_service_objects_alloc(Ble* ble);
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
