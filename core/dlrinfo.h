// One decoded delivery report, and the reply callbacks that travel with messages.
#pragma once

#include <ctime>

#include "hux.h"
#include "slice.h"
#include "vbuftype.h"

struct QE;

// Answers a message once the gateway has handled it (cc, queue entry, status).
typedef void post_response_t(void *cc, void *qe, int status);
// Answers a delivery report (cc, reply context or entry, report status).
typedef void dlr_post_response_t(void *cc, void *obj, hux_status_t status);

// The slices point into the received PDU; only keyword, sourceaddr, destaddr
// and proxydata are owned. Embeds buffers, hence not copyable.
struct dlrinfo_t {
    hux_status_t status;
    int bufferedstatus;  // -1 none
    int message_error;
    int network_error;  // -1 none
    int npdus;          // -1 unknown
    time_t sdate;
    time_t ddate;
    time_t received_at;
    slice_t mess;
    int *delayed;  // out: the response is sent later
    QE *qe;
    post_response_t *post_response;
    dlr_post_response_t *dlr_post_response;
    void *proxydata;  // owned
    void *cc;
    vbuf_t keyword;
    slice_t err;
    slice_t infotext;
    slice_t mcc;
    slice_t mnc;
    slice_t msc;
    slice_t imsi;
    vbuf_t sourceaddr;
    vbuf_t destaddr;
    slice_t statustext;
    hux_oh_t *oh;  // not owned
    slice_t service_type;
    slice_t part_id;
};

void dlrinfo_init(dlrinfo_t *info);
dlrinfo_t *dlrinfo_create();
void dlrinfo_destroy(dlrinfo_t *info);
void dlrinfo_free(dlrinfo_t *info);
void dlrinfo_free_ptr(dlrinfo_t **info);
