import { OwnText } from "../../../components/OwnText";
import { useSignIn } from "../hooks/useSignIn";

const INTRO =
  "يفتح التطبيق متصفح النظام لإكمال تسجيل الدخول عبر فيلمور، ثم يعيدك إلى التطبيق مع حفظ الجلسة في مخزن النظام الآمن.";
const NOTE =
  "لن يتم حفظ رمز الدخول في `localStorage`. سيُستخدم متصفحك لتسجيل الدخول مع OAuth/PKCE ثم تُخزن الجلسة في Keychain أو مخزن النظام المكافئ.";

export function LoginScreen() {
  const { busy, error, signInThroughBrowser, openLoginPage } = useSignIn();
  return (
    <main className="flex min-h-screen items-center justify-center p-4">
      <section className="w-full max-w-[440px] rounded-panel border border-border bg-white p-6 text-center shadow-sm">
        <h1 className="text-2xl font-bold text-primary">تسجيل الدخول الآمن</h1>
        <p className="mt-3 text-sm leading-6 text-text-muted">
          {INTRO}
        </p>
        <div className="mt-4 rounded-card border border-primary/20 bg-primary/5 p-3 text-right">
          <h2 className="text-sm font-semibold text-text">ما الذي سيتغير؟</h2>
          <p className="mt-1 text-small text-text-muted">
            {NOTE}
          </p>
        </div>
        {error !== null && (
          <OwnText as="p" role="alert" className="mt-4 text-sm text-danger">
            {error}
          </OwnText>
        )}
        <button
          type="button"
          onClick={signInThroughBrowser}
          disabled={busy}
          className="mt-5 w-full rounded-card bg-primary px-4 py-2.5 text-sm font-semibold text-white transition hover:bg-[#4338ca] focus:outline-none focus:ring-4 focus:ring-primary/30 disabled:cursor-not-allowed disabled:opacity-60"
        >
          {busy ? "بانتظار إكمال تسجيل الدخول في المتصفح..." : "متابعة عبر المتصفح"}
        </button>
        <button
          type="button"
          onClick={openLoginPage}
          className="mt-3 text-sm font-semibold text-primary hover:text-[#4338ca]"
        >
          فتح موقع فيلمور يدوياً
        </button>
      </section>
    </main>
  );
}
