-- evtx-dump --jsonl lines as a ClickHouse table; load them with
--   clickhouse-client --query 'INSERT INTO evtx FORMAT JSONEachRow' < case.jsonl
-- (keys a line lacks take the column's default: `error` and `recovered`
-- are on some lines only).
CREATE TABLE IF NOT EXISTS evtx
(
    recordId UInt64,
    eventRecordId Nullable(UInt64),
    recovered Bool DEFAULT false,
    timeCreated Nullable(String),
    provider Nullable(String),
    eventId Nullable(UInt16),
    qualifiers Nullable(UInt16),
    level Nullable(UInt8),
    task Nullable(UInt16),
    opcode Nullable(UInt8),
    keywords Nullable(String),
    processId Nullable(UInt32),
    threadId Nullable(UInt32),
    channel Nullable(String),
    computer Nullable(String),
    data Array(String),
    eventData Map(String, String),
    file String,
    error Nullable(String),
    time Nullable(DateTime64(7, 'UTC')) MATERIALIZED parseDateTime64BestEffortOrNull(timeCreated, 7, 'UTC')
)
ENGINE = MergeTree
ORDER BY (ifNull(computer, ''), ifNull(channel, ''), ifNull(eventRecordId, 0), recordId);
