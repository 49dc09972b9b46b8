/*
 * Keeps a linked list of callbacks per hub and calls each of them with every published message.
 * Subscribing pushes a node at the head and returns its address as the handle; unsubscribing finds
 * that address, unlinks the node and frees it. One mutex covers each list change and the whole of
 * each delivery.
 */
#include "pubsub.h"

#include "check.h"
#include "mutex.h"

#include <cstdlib>

struct VexaPubSubSubscription {
    VexaPubSubCallback callback;
    void* callback_context;
    VexaPubSubSubscription* next;
};

struct VexaPubSub {
    VexaPubSubSubscription* head;
    VexaMutex* mutex;
};

namespace {

void pubsub_lock(VexaPubSub* pubsub) {
    vexa_check(vexa_mutex_acquire(pubsub->mutex, VexaWaitForever) == VexaStatusOk);
}

void pubsub_unlock(VexaPubSub* pubsub) {
    vexa_check(vexa_mutex_release(pubsub->mutex) == VexaStatusOk);
}

} // namespace

extern "C" VexaPubSub* vexa_pubsub_alloc(void) {
    VexaPubSub* pubsub = static_cast<VexaPubSub*>(malloc(sizeof(VexaPubSub)));
    pubsub->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    return pubsub;
}

extern "C" VexaPubSubSubscription* vexa_pubsub_subscribe(VexaPubSub* pubsub, VexaPubSubCallback callback,
                                                         void* callback_context) {
    vexa_check(pubsub);
    vexa_check(callback);
    VexaPubSubSubscription* subscription =
        static_cast<VexaPubSubSubscription*>(malloc(sizeof(VexaPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    // The node is filled in before locking, so the lock covers only the two pointer writes.
    pubsub_lock(pubsub);
    subscription->next = pubsub->head;
    pubsub->head = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

extern "C" void vexa_pubsub_unsubscribe(VexaPubSub* pubsub, VexaPubSubSubscription* pubsub_subscription) {
    vexa_check(pubsub);
    vexa_check(pubsub_subscription);
    pubsub_lock(pubsub);
    // Walks the links rather than the nodes, so removing the head and removing a later node are
    // the same write.
    VexaPubSubSubscription** link = &pubsub->head;
    while(*link && *link != pubsub_subscription) {
        link = &(*link)->next;
    }
    vexa_check(*link);
    *link = pubsub_subscription->next;
    pubsub_unlock(pubsub);
    // No publisher can still be on this node: publish keeps the lock for its whole walk.
    free(pubsub_subscription);
}

extern "C" void vexa_pubsub_publish(VexaPubSub* pubsub, void* message) {
    vexa_check(pubsub);
    pubsub_lock(pubsub);
    for(VexaPubSubSubscription* subscription = pubsub->head; subscription; subscription = subscription->next) {
        subscription->callback(message, subscription->callback_context);
    }
    pubsub_unlock(pubsub);
}
