#pragma once

// The public face of the engine for the application: open or create an index in a folder,
// write documents through an IndexWriter, parse query texts, and run queries through an
// IndexReader's Searcher with the stock collectors or collectors of one's own (written
// against collector.h over segment readers and their fast-field columns).

#include "vorlane/collector/collector.h"
#include "vorlane/collector/count.h"
#include "vorlane/collector/doc_address.h"
#include "vorlane/collector/top_by_fast_field.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/columnar/column.h"
#include "vorlane/core/bytes.h"
#include "vorlane/core/log.h"
#include "vorlane/core/result.h"
#include "vorlane/core/utf8.h"
#include "vorlane/core/write.h"
#include "vorlane/directory/mmap_directory.h"
#include "vorlane/index/index.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/doc_set.h"
#include "vorlane/query/query.h"
#include "vorlane/query/query_parser.h"
#include "vorlane/query/term_query.h"
#include "vorlane/reader/index_reader.h"
#include "vorlane/reader/searcher.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document.h"
#include "vorlane/schema/schema.h"
#include "vorlane/segment/segment_reader.h"
