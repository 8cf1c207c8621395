/* The context: loaded packages, the configuration directory, errors. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uci_internal.h"

/* Creates and frees the context and keeps its error state. Calls such as uci_load() clear that
   state with uci_ok() on entry and record a failure with uci_fail(); uci_perror() turns it into
   text through this table, indexed by error code. The text must be fetched before another call
   clears the state. */
static const char *const uci_errstr[] = {
	[UCI_OK] = "Success",
	[UCI_ERR_MEM] = "Out of memory",
	[UCI_ERR_INVAL] = "Invalid argument",
	[UCI_ERR_NOTFOUND] = "Entry not found",
	[UCI_ERR_IO] = "I/O error",
	[UCI_ERR_PARSE] = "Parse error",
	[UCI_ERR_DUPLICATE] = "Duplicate entry",
	[UCI_ERR_UNKNOWN] = "Unknown error",
};

struct uci_context *uci_alloc_context(void)
{
	struct uci_context *ctx = (struct uci_context *)calloc(1, sizeof(*ctx));
	if (!ctx)
		return NULL;
	/* Must come before any uci_free_context(): a zeroed list doesn't point at itself and so
	   wouldn't count as empty. */
	uci_list_init(&ctx->root);
	ctx->flags = UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA;
	ctx->confdir = strdup("/etc/config");
	ctx->savedir = strdup("/tmp/.uci");
	if (!ctx->confdir || !ctx->savedir) {
		uci_free_context(ctx);
		return NULL;
	}
	return ctx;
}

void uci_free_context(struct uci_context *ctx)
{
	if (!ctx)
		return;
	while (!uci_list_empty(&ctx->root))
		uci_package_free(uci_to_package(list_to_element(ctx->root.next)));
	free(ctx->confdir);
	free(ctx->savedir);
	free(ctx);
}

int uci_set_confdir(struct uci_context *ctx, const char *dir)
{
	char *copy;

	if (!ctx)
		return UCI_ERR_INVAL;
	uci_ok(ctx);
	if (!dir || !*dir)
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	/* Copied before the old string is freed, so running out of memory leaves the old directory in
	   force. */
	copy = strdup(dir);
	if (!copy)
		return uci_fail(ctx, __func__, UCI_ERR_MEM);
	free(ctx->confdir);
	ctx->confdir = copy;
	return UCI_OK;
}

/* Leaves errline and errmsg alone, so the position of a parse error survives when an outer call
   records the failure again. */
int uci_fail(struct uci_context *ctx, const char *func, int err)
{
	ctx->err = err;
	ctx->func = func;
	return err;
}

void uci_ok(struct uci_context *ctx)
{
	ctx->err = UCI_OK;
	ctx->func = NULL;
	ctx->errline = 0;
	ctx->errmsg = NULL;
}

/* The caller frees *dest, which is NULL if memory ran out. */
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *prefix)
{
	const char *what = "Unknown error";
	char detail[160] = "";
	char *out;
	int n;

	if (!ctx || !dest)
		return;
	if (ctx->err >= 0 && ctx->err < UCI_ERR_LAST)
		what = uci_errstr[ctx->err];
	if (ctx->err == UCI_ERR_PARSE && ctx->errline > 0)
		snprintf(detail, sizeof(detail), " (%s) at line %d",
			 ctx->errmsg ? ctx->errmsg : "bad line", ctx->errline);
	n = snprintf(NULL, 0, "%s%s%s%s", prefix ? prefix : "", prefix ? ": " : "", what, detail);
	out = (char *)malloc((size_t)n + 1);
	if (out)
		snprintf(out, (size_t)n + 1, "%s%s%s%s", prefix ? prefix : "", prefix ? ": " : "",
			 what, detail);
	*dest = out;
}

void uci_perror(struct uci_context *ctx, const char *prefix)
{
	char *text = NULL;

	uci_get_errorstr(ctx, &text, prefix);
	if (text)
		fprintf(stderr, "%s\n", text);
	free(text);
}
