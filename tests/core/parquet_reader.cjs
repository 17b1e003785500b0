// Reads a Parquet file with DuckDB, an independent reader, and prints one JSON object:
//   columns: [{name, type}]          the columns as DuckDB types them
//   schema:  [{name, type, converted_type, logical_type, repetition_type}]   the file's schema
//   chunks:  [{row_group_id, path_in_schema, type, encodings, compression,
//              stats_min_value, stats_max_value, stats_null_count, num_values}]
//   values:  one array per column, every value as DuckDB's text of it, null for a null
//
//   node parquet_reader.cjs MODULE_DIR FILE
//
// MODULE_DIR is the folder that holds node_modules/@duckdb/node-api.
'use strict';

const path = require('path');

async function main() {
    const [moduleDir, file] = process.argv.slice(2);
    const { DuckDBInstance } = require(path.join(moduleDir, 'node_modules', '@duckdb', 'node-api'));
    const db = await DuckDBInstance.create(':memory:');
    const con = await db.connect();
    const literal = "'" + file.replace(/'/g, "''") + "'";
    const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();

    const columns = (await rows(`DESCRIBE SELECT * FROM read_parquet(${literal})`)).map((r) => ({
        name: r.column_name,
        type: r.column_type,
    }));
    const schema = await rows(
        `SELECT name, type, converted_type, logical_type, repetition_type FROM parquet_schema(${literal})`);
    const chunks = await rows(
        `SELECT row_group_id, path_in_schema, type, encodings, compression, stats_min_value, stats_max_value,
                stats_null_count, num_values
         FROM parquet_metadata(${literal}) ORDER BY row_group_id, column_id`);
    let values = columns.map(() => []);
    if (columns.length > 0) {
        const reader = await con.runAndReadAll(`SELECT COLUMNS(*)::VARCHAR FROM read_parquet(${literal})`);
        values = reader.getColumnsJson();
    }
    process.stdout.write(JSON.stringify({ columns, schema, chunks, values }));
}

main().catch((e) => {
    process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
    process.exit(1);
});
