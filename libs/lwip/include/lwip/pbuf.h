/**
 * @file pbuf.h
 * Packet buffers: heap buffers (PBUF_RAM), references to outside memory
 * (PBUF_ROM, PBUF_REF) and buffers from a bounded pool (PBUF_POOL), chained.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/opt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PBUF_TRANSPORT_HLEN 20
#define PBUF_IP_HLEN 20
#define PBUF_LINK_ENCAPSULATION_HLEN 0
#define PBUF_LINK_HLEN (14 + ETH_PAD_SIZE)

typedef enum {
    /* Each layer's value is the header room in bytes to leave before the payload. With
       ETH_PAD_SIZE 0 that is 14 + 20 + 20 = 54 here, 34 for PBUF_IP and 14 for PBUF_LINK.
       PBUF_RAW_TX and PBUF_RAW are both 0, so one switch cannot have a case for each. */
    PBUF_TRANSPORT = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN + PBUF_IP_HLEN + PBUF_TRANSPORT_HLEN,
    PBUF_IP = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN + PBUF_IP_HLEN,
    PBUF_LINK = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN,
    PBUF_RAW_TX = PBUF_LINK_ENCAPSULATION_HLEN,
    PBUF_RAW = 0
} pbuf_layer;

#define PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS 0x80
#define PBUF_TYPE_FLAG_DATA_VOLATILE 0x40
/* The low four bits name where the memory came from, the high bits are properties. Mask before
   comparing: PBUF_POOL is 0x82, and 0x82 & 0x0F gives source 0x02. */
#define PBUF_TYPE_ALLOC_SRC_MASK 0x0F
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP 0x00
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF 0x01
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL 0x02

typedef enum {
    PBUF_RAM = (PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS | PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP),
    PBUF_ROM = PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF,
    PBUF_REF = (PBUF_TYPE_FLAG_DATA_VOLATILE | PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF),
    PBUF_POOL = (PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS | PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL)
} pbuf_type;

#define PBUF_FLAG_PUSH 0x01U
#define PBUF_FLAG_IS_CUSTOM 0x02U
#define PBUF_FLAG_MCASTLOOP 0x04U
#define PBUF_FLAG_LLBCAST 0x08U
#define PBUF_FLAG_LLMCAST 0x10U
#define PBUF_FLAG_TCP_FIN 0x20U

struct pbuf {
    struct pbuf* next;
    void* payload;
    /* Bytes in this buffer and all that follow it in the packet, while len counts this buffer
       alone: a chain of 100 and 50 bytes has tot_len 150, then 50. */
    u16_t tot_len;
    u16_t len;
    u8_t type_internal;
    u8_t flags;
    /* Counts the holders; pbuf_free drops one, and the memory goes when none is left. */
    u8_t ref;
    u8_t if_idx;
};

struct pbuf* pbuf_alloc(pbuf_layer layer, u16_t length, pbuf_type type);
u8_t pbuf_free(struct pbuf* p);
void pbuf_ref(struct pbuf* p);
void pbuf_realloc(struct pbuf* p, u16_t size);
u8_t pbuf_add_header(struct pbuf* p, size_t header_size_increment);
u8_t pbuf_remove_header(struct pbuf* p, size_t header_size);
u8_t pbuf_header(struct pbuf* p, s16_t header_size);
u16_t pbuf_clen(const struct pbuf* p);
/* Takes over the caller's reference to tail, so the caller must not free tail afterwards;
   pbuf_chain adds a reference instead, and the caller still frees its own. */
void pbuf_cat(struct pbuf* head, struct pbuf* tail);
void pbuf_chain(struct pbuf* head, struct pbuf* tail);
err_t pbuf_copy(struct pbuf* p_to, const struct pbuf* p_from);
u16_t pbuf_copy_partial(const struct pbuf* p, void* dataptr, u16_t len, u16_t offset);
err_t pbuf_take(struct pbuf* buf, const void* dataptr, u16_t len);
err_t pbuf_take_at(struct pbuf* buf, const void* dataptr, u16_t len, u16_t offset);
u8_t pbuf_get_at(const struct pbuf* p, u16_t offset);
int pbuf_try_get_at(const struct pbuf* p, u16_t offset);
void pbuf_put_at(struct pbuf* p, u16_t offset, u8_t data);

#ifdef __cplusplus
}
#endif
