// Packet buffers: heap buffers within the stack's heap budget, references,
// and a bounded pool of PBUF_POOL_SIZE buffers of PBUF_POOL_BUFSIZE bytes.
#include "lwip/pbuf.h"

#include <cstdlib>
#include <cstring>

#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip_i.h"

namespace {

// Hands out packet buffers and edits chains of them. pbuf_alloc takes memory from the heap or from
// a free list cut out of one block, which lwip_pbuf_pool_init must have built first; pbuf_free
// gives it back to where the type says it came from. Along a chain, tot_len counts the bytes from
// that buffer to the end, and the functions that join, trim or move the payload keep it so.
// Reference counts and the free list change under SYS_ARCH_PROTECT, but lengths and payload
// pointers do not, so a chain needs one user at a time.
constexpr size_t align8(size_t n) {
    return (n + 7) & ~size_t(7);
}
constexpr size_t pbuf_struct_size = align8(sizeof(struct pbuf));
// Both parts are rounded up to 8, so that the elements, laid end to end in the pool, all keep the
// alignment of the first.
constexpr size_t pool_element_size = pbuf_struct_size + align8(PBUF_POOL_BUFSIZE);

uint8_t* pool_memory = nullptr;
// Linked through the next field of the unused buffers, so a free buffer needs no further memory
// for its place in the list.
struct pbuf* pool_free_list = nullptr;

u8_t* pbuf_data_start(struct pbuf* p) {
    return reinterpret_cast<u8_t*>(p) + pbuf_struct_size;
}

// Gives back a buffer with stale fields, its next still pointing into the free list, so the caller
// must run pbuf_init_one before using it. Null when the pool is empty, which is counted in err.
struct pbuf* pool_take() {
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    struct pbuf* p = pool_free_list;
    stats_mem& s = lwip_stats.memp[MEMP_PBUF_POOL];
    if(p != nullptr) {
        pool_free_list = p->next;
        s.used++;
        if(s.max < s.used) s.max = s.used;
    } else {
        s.err++;
    }
    SYS_ARCH_UNPROTECT(lev);
    return p;
}

// Puts the buffer at the head of the list, so the one freed last is reused first.
void pool_give(struct pbuf* p) {
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    p->next = pool_free_list;
    pool_free_list = p;
    lwip_stats.memp[MEMP_PBUF_POOL].used--;
    SYS_ARCH_UNPROTECT(lev);
}

void pbuf_init_one(struct pbuf* p, void* payload, u16_t tot_len, u16_t len, u8_t type) {
    p->next = nullptr;
    p->payload = payload;
    p->tot_len = tot_len;
    p->len = len;
    p->type_internal = type;
    p->flags = 0;
    // The one reference belongs to whoever called pbuf_alloc and is given up with pbuf_free.
    p->ref = 1;
    p->if_idx = 0;
}

}  // namespace

void lwip_pbuf_pool_init(void) {
    // A second call leaves the pool as it is, since buffers may already be in use.
    if(pool_memory != nullptr) return;
    pool_memory = static_cast<uint8_t*>(malloc(pool_element_size * PBUF_POOL_SIZE));
    for(size_t i = 0; i < PBUF_POOL_SIZE; i++) {
        struct pbuf* p = reinterpret_cast<struct pbuf*>(pool_memory + i * pool_element_size);
        p->next = pool_free_list;
        pool_free_list = p;
    }
    lwip_stats.memp[MEMP_PBUF_POOL].name = "PBUF_POOL";
    lwip_stats.memp[MEMP_PBUF_POOL].avail = PBUF_POOL_SIZE;
}

extern "C" {

// The layer's numeric value is the number of bytes left free in front of the payload. PBUF_REF and
// PBUF_ROM ignore it: they get a bare header with a null payload, which the caller points at its
// own data.
struct pbuf* pbuf_alloc(pbuf_layer layer, u16_t length, pbuf_type type) {
    const u16_t offset = (u16_t)layer;
    switch(type) {
    case PBUF_REF:
    case PBUF_ROM: {
        struct pbuf* p = static_cast<struct pbuf*>(mem_malloc(sizeof(struct pbuf)));
        if(p == nullptr) return nullptr;
        pbuf_init_one(p, nullptr, length, length, (u8_t)type);
        return p;
    }
    case PBUF_POOL: {
        LWIP_ASSERT("pbuf_alloc: offset fits a pool buffer", offset < PBUF_POOL_BUFSIZE);
        struct pbuf* head = nullptr;
        struct pbuf* last = nullptr;
        u16_t remaining = length;
        u16_t first_offset = offset;
        // Runs at least once, so length 0 still gives one empty buffer. If PBUF_POOL_BUFSIZE were
        // 1500, 3200 bytes without an offset would give len 1500, 1500 and 200 with tot_len 3200,
        // 1700 and 200.
        do {
            struct pbuf* q = pool_take();
            if(q == nullptr) {
                // A chain that cannot be completed is returned whole to the pool, so the caller
                // gets the full length or nothing.
                if(head != nullptr) pbuf_free(head);
                return nullptr;
            }
            const u16_t room = (u16_t)(PBUF_POOL_BUFSIZE - first_offset);
            const u16_t len = remaining < room ? remaining : room;
            pbuf_init_one(q, pbuf_data_start(q) + first_offset, remaining, len, (u8_t)type);
            if(head == nullptr) {
                head = q;
            } else {
                last->next = q;
            }
            last = q;
            remaining = (u16_t)(remaining - len);
            // Headers go in front of the first buffer, so the later ones use their full size.
            first_offset = 0;
        } while(remaining > 0);
        return head;
    }
    case PBUF_RAM: {
        // The offset is rounded up to keep the payload aligned: 54 bytes asked for become 56, and
        // pbuf_add_header can use all 56.
        struct pbuf* p = static_cast<struct pbuf*>(mem_malloc(pbuf_struct_size + align8(offset) + length));
        if(p == nullptr) return nullptr;
        pbuf_init_one(p, pbuf_data_start(p) + align8(offset), length, length, (u8_t)type);
        return p;
    }
    }
    LWIP_ASSERT("pbuf_alloc: bad type", 0);
    return nullptr;
}

// Returns how many buffers were really freed. For a chain with references 1, 2, 1 the first is
// freed, the second drops to 1 and ends the loop, and the third is untouched: the result is 1.
u8_t pbuf_free(struct pbuf* p) {
    if(p == nullptr) return 0;
    u8_t count = 0;
    while(p != nullptr) {
        SYS_ARCH_DECL_PROTECT(lev);
        SYS_ARCH_PROTECT(lev);
        LWIP_ASSERT("pbuf_free: p->ref > 0", p->ref > 0);
        const u8_t ref = --p->ref;
        SYS_ARCH_UNPROTECT(lev);
        if(ref != 0) break;
        // Read before the buffer is given back, because pool_give overwrites next.
        struct pbuf* next = p->next;
        if(p->type_internal == PBUF_POOL) {
            pool_give(p);
        } else {
            // For PBUF_REF and PBUF_ROM this frees the header alone; the data it points to stays
            // with its owner.
            mem_free(p);
        }
        count++;
        p = next;
    }
    return count;
}

void pbuf_ref(struct pbuf* p) {
    if(p == nullptr) return;
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    // The count is 8 bits wide; one more at 255 would wrap to 0 while the buffer is still in use.
    LWIP_ASSERT("pbuf ref overflow", p->ref < 255);
    p->ref++;
    SYS_ARCH_UNPROTECT(lev);
}

// Only shortens; a larger new_len is ignored. For len 100, 100, 50 and new_len 150, the first
// keeps 100 with tot_len 150, the second is cut to 50 and the third is freed.
void pbuf_realloc(struct pbuf* p, u16_t new_len) {
    if(new_len >= p->tot_len) return;
    const u16_t shrink = (u16_t)(p->tot_len - new_len);
    u16_t rem = new_len;
    struct pbuf* q = p;
    while(rem > q->len) {
        rem = (u16_t)(rem - q->len);
        q->tot_len = (u16_t)(q->tot_len - shrink);
        q = q->next;
    }
    q->len = rem;
    q->tot_len = rem;
    if(q->next != nullptr) pbuf_free(q->next);
    q->next = nullptr;
}

// Returns 0 when the payload has moved and 1 when it could not. The fields change after the last
// test, so a failure leaves the buffer as it was.
u8_t pbuf_add_header(struct pbuf* p, size_t increment) {
    if(p == nullptr || increment > 0xFFFF) return 1;
    if(increment == 0) return 0;
    // Only buffers with their data behind the header have room in front.
    if(!(p->type_internal & PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS)) return 1;
    if((size_t)(static_cast<u8_t*>(p->payload) - pbuf_data_start(p)) < increment) return 1;
    u8_t* payload = static_cast<u8_t*>(p->payload) - increment;
    if((size_t)p->tot_len + increment > 0xFFFF) return 1;
    p->payload = payload;
    p->len = (u16_t)(p->len + increment);
    p->tot_len = (u16_t)(p->tot_len + increment);
    return 0;
}

// Works within the first buffer; a header that runs on into the next one is refused.
u8_t pbuf_remove_header(struct pbuf* p, size_t size) {
    if(p == nullptr || size > p->len) return 1;
    p->payload = static_cast<u8_t*>(p->payload) + size;
    p->len = (u16_t)(p->len - size);
    p->tot_len = (u16_t)(p->tot_len - size);
    return 0;
}

// A positive size uncovers header bytes and a negative one hides them: -14 moves the payload 14
// bytes forward.
u8_t pbuf_header(struct pbuf* p, s16_t header_size) {
    if(header_size < 0) return pbuf_remove_header(p, (size_t)-header_size);
    return pbuf_add_header(p, (size_t)header_size);
}

u16_t pbuf_clen(const struct pbuf* p) {
    u16_t n = 0;
    for(; p != nullptr; p = p->next) n++;
    return n;
}

// The caller's reference to tail passes to the chain, so it must not free tail afterwards. With
// head tot_len 150 and 50 and a tail of 30, they become 180 and 80.
void pbuf_cat(struct pbuf* head, struct pbuf* tail) {
    LWIP_ASSERT("pbuf_cat: arguments", head != nullptr && tail != nullptr);
    struct pbuf* p = head;
    for(; p->next != nullptr; p = p->next) p->tot_len = (u16_t)(p->tot_len + tail->tot_len);
    p->tot_len = (u16_t)(p->tot_len + tail->tot_len);
    p->next = tail;
}

// The extra reference lets the caller keep tail and free it on its own.
void pbuf_chain(struct pbuf* head, struct pbuf* tail) {
    pbuf_cat(head, tail);
    pbuf_ref(tail);
}

// The two chains may be split differently. Bytes of p_to beyond the source's length are left as
// they were.
err_t pbuf_copy(struct pbuf* p_to, const struct pbuf* p_from) {
    if(p_to == nullptr || p_from == nullptr || p_to->tot_len < p_from->tot_len) return ERR_ARG;
    u16_t offset = 0;
    for(const struct pbuf* q = p_from; q != nullptr; q = q->next) {
        pbuf_take_at(p_to, q->payload, q->len, offset);
        offset = (u16_t)(offset + q->len);
    }
    return ERR_OK;
}

// Returns the number of bytes copied, which is less than len when the chain ends first: from two
// buffers of 100, offset 150 and len 80 give 50.
u16_t pbuf_copy_partial(const struct pbuf* buf, void* dataptr, u16_t len, u16_t offset) {
    u16_t copied = 0;
    u8_t* out = static_cast<u8_t*>(dataptr);
    for(const struct pbuf* p = buf; p != nullptr && len > 0; p = p->next) {
        if(offset >= p->len) {
            offset = (u16_t)(offset - p->len);
            continue;
        }
        u16_t n = (u16_t)(p->len - offset);
        if(n > len) n = len;
        std::memcpy(out + copied, static_cast<const u8_t*>(p->payload) + offset, n);
        copied = (u16_t)(copied + n);
        len = (u16_t)(len - n);
        offset = 0;
    }
    return copied;
}

err_t pbuf_take_at(struct pbuf* buf, const void* dataptr, u16_t len, u16_t offset) {
    // Checked up front so that nothing is written when the data does not fit. The sum is taken in
    // 32 bits: 60000 plus 10000 is 70000 and fails.
    if(buf == nullptr || (u32_t)offset + len > buf->tot_len) return ERR_MEM;
    const u8_t* in = static_cast<const u8_t*>(dataptr);
    for(struct pbuf* p = buf; p != nullptr && len > 0; p = p->next) {
        if(offset >= p->len) {
            offset = (u16_t)(offset - p->len);
            continue;
        }
        u16_t n = (u16_t)(p->len - offset);
        if(n > len) n = len;
        std::memcpy(static_cast<u8_t*>(p->payload) + offset, in, n);
        in += n;
        len = (u16_t)(len - n);
        offset = 0;
    }
    return ERR_OK;
}

err_t pbuf_take(struct pbuf* buf, const void* dataptr, u16_t len) {
    return pbuf_take_at(buf, dataptr, len, 0);
}

int pbuf_try_get_at(const struct pbuf* p, u16_t offset) {
    for(; p != nullptr; p = p->next) {
        if(offset < p->len) return static_cast<const u8_t*>(p->payload)[offset];
        offset = (u16_t)(offset - p->len);
    }
    return -1;
}

// A 0 may be a real byte or an offset past the end; pbuf_try_get_at tells them apart with -1.
u8_t pbuf_get_at(const struct pbuf* p, u16_t offset) {
    const int v = pbuf_try_get_at(p, offset);
    return v < 0 ? 0 : (u8_t)v;
}

// An offset past the end is ignored without a sign to the caller.
void pbuf_put_at(struct pbuf* p, u16_t offset, u8_t data) {
    for(; p != nullptr; p = p->next) {
        if(offset < p->len) {
            static_cast<u8_t*>(p->payload)[offset] = data;
            return;
        }
        offset = (u16_t)(offset - p->len);
    }
}

}  // extern "C"
