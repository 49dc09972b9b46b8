/**
 * @file pubsub.h
 * VexaPubSub: a publish-subscribe hub. Subscribers are called on the
 * publisher's thread, newest first, with the hub's lock held: a callback
 * copies what it keeps and must not publish, subscribe or unsubscribe on the
 * same hub. Hubs live as long as the system.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaPubSub VexaPubSub;
typedef struct VexaPubSubSubscription VexaPubSubSubscription;

/** `message` is valid only during the call. */
typedef void (*VexaPubSubCallback)(const void* message, void* context);

VexaPubSub* vexa_pubsub_alloc(void);

VexaPubSubSubscription* vexa_pubsub_subscribe(VexaPubSub* pubsub, VexaPubSubCallback callback,
                                              void* callback_context);

/** The handle must be subscribed to this hub. */
void vexa_pubsub_unsubscribe(VexaPubSub* pubsub, VexaPubSubSubscription* pubsub_subscription);

void vexa_pubsub_publish(VexaPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
